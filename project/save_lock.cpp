#include "project/save_lock.hpp"

#include <cerrno>

namespace quillet {

std::string friendlyFsError(const FsFailure& failure) {
  switch (failure.code) {
    case EACCES:
    case EPERM:
      return "permission denied — the project directory is not writable";
    case EEXIST:
      return "a stale temporary file is in the way — remove it and retry";
    case ENOSPC:
      return "no space left on device";
    case EROFS:
      return "the filesystem is read-only";
    case ENOENT:
    case ENOTDIR:
      return "the file or its folder no longer exists";
    case EBUSY:
      return "the file is in use by another program";
    default:
      return "the file operation failed";
  }
}

}  // namespace quillet
