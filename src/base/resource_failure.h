#pragma once
// Failures of the machine rather than of the work: the disk full, too many
// open files, an I/O error, memory refused. Like a database that is away,
// they are no fault of the row being worked: its unit is undone and it runs
// again once the resource is back, instead of ending at 9 for good.

#include <filesystem>
#include <string_view>

namespace brulon {

// True when the text of a failure (an exception's message, a result text, a
// database error) says that a resource of the machine ran out: the system's
// own texts of ENOSPC, EDQUOT, EMFILE, ENFILE, EIO and ENOMEM, and the
// database server's texts of a full disk or a file it cannot write.
bool ResourceRanOut(std::string_view error);

// Writes `bytes` as the whole of `file` (made or truncated). Throws
// std::runtime_error naming the file and the system's reason when it cannot
// be opened or written; a file written in part is removed, so nothing half
// written is left to be taken for a whole one.
void WriteFileBytes(const std::filesystem::path& file, std::string_view first, std::string_view rest = {});

}  // namespace brulon
