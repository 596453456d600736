// A build without libarchive: archives are recognised, and refused with
// words that say so.
#include "programs/oldfmt/archive.h"

#include <cerrno>

namespace oldfmt::cli {

const bool kArchivesSupported = false;

std::unique_ptr<ArchiveIn> ArchiveIn::open(const std::string&) {
    errno = 0;
    return nullptr;
}

std::unique_ptr<ArchiveOut> ArchiveOut::open(const std::string&, ArchiveForm, TemporaryFiles*) { return nullptr; }

}  // namespace oldfmt::cli
