// The names of our temporary files and records beside a user's files:
// "~kq", sixteen lower-case hex digits of which the last eight check the
// first eight, and an extension of ours.  The check digits tell them from
// every name a person gives a file, so the clean-up (AbTmpSweep) can take
// what a killed process left and nothing else.
#pragma once

#include <cstdint>
#include <string>

namespace kq {

// The prefix of every temporary file of ours beside a user's file.
extern const char* const AbTemporaryPrefix;

// The extensions of ours: a temporary file, a record (of a volume set, an
// aside copy or an outside program's output), an aside copy's mark, and
// the infix of what an outside program writes for us.
extern const char* const TemporaryExtension;
extern const char* const SetRecordExtension;
extern const char* const AsideExtension;
extern const char* const OutsideOutputInfix;

// True for a name that only this program makes: the prefix, sixteen
// lower-case hex digits of which the last eight check the first eight, and
// the extension ".kqtmp" (or ".kqset" for a record of ours: a volume set
// being put in place, a file renamed aside, a file another program writes
// for us).  Only such names, and the files their records name, are ever
// cleaned up.
bool IsEngineTemporaryName(const std::string& name);

// The name of the file an aside name of ours ("<name>.~kq<16 hex
// digits>.kqold", see TAbAsideRecord) stands for ("" for any other name).
std::string AsideTargetName(const std::string& name);

// A fresh name of ours with extension, digits that check themselves.
std::string NewTemporaryName(const std::string& extension);

// Eight lower-case hex digits of value.
std::string Hex8(uint32_t value);

// The record's name that goes with an aside name of ours: the same digits.
std::string AsideRecordNameOf(const std::string& asideName);

// The name of the file an outside program writes for the record: the
// record's own name with the infix, and the target's extension.
std::string OutsideOutputName(const std::string& recordName, const std::string& extension);

}  // namespace kq
