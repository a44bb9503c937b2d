// The POSIX side of the name rules, for the portable build: no 8.3 aliases.
#include "archive/AbWinNames.h"

namespace kq {
namespace abplatform {

std::string ShortEntryName(const std::string&, const std::string& longName) { return longName; }

}  // namespace abplatform
}  // namespace kq
