// A fence around the folder an operation may write to.  The fuzz programs
// are linked with the system calls that make, rename, remove or change a
// file system object wrapped (see CMakeLists.txt); while a TWriteFence lives,
// each such call is checked before it is made: the object it names, with its
// folder resolved to a real path (links, "..", absolute names and all), must
// lie strictly below the fence's root, or the process aborts and names the
// call.  Checking the calls themselves, not the folder afterwards, sees an
// escape however far it climbs and whatever it hits, also one that would
// land on a file that already exists or that fails half-way.
#pragma once

#include <string>

namespace kqfuzz {

class TWriteFence {
public:
    // root must exist; it is resolved once, here.
    explicit TWriteFence(const std::string& root);
    ~TWriteFence();
    TWriteFence(const TWriteFence&) = delete;
    TWriteFence& operator=(const TWriteFence&) = delete;

    // Takes any fence down, before a program aborts of its own accord, so
    // that the fuzzer can write its crash file.
    static void StandDown();
};

// Makes folder the current folder for its lifetime.  An extraction with an
// empty base folder writes relative to it, so that names which are absolute
// or climb meet nothing that the engine put before them.  A fence that
// aborts goes back to the folder it started in first, so that the fuzzer
// writes its crash file where it was told to.
class TCurrentFolder {
public:
    explicit TCurrentFolder(const std::string& folder);
    ~TCurrentFolder();
    TCurrentFolder(const TCurrentFolder&) = delete;
    TCurrentFolder& operator=(const TCurrentFolder&) = delete;

private:
    int previous_;
};

}  // namespace kqfuzz
