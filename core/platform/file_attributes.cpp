#include "core/platform/file_attributes.h"

#include <sys/xattr.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <string>
#include <vector>

#include "core/platform/write_faults.h"

namespace tolvar {

namespace {

// Errors that say "this file system or user cannot keep it", as opposed to
// a full disk or a failing device.
bool is_refusal(int error) {
    return error == EPERM || error == EACCES || error == ENOTSUP || error == EOPNOTSUPP || error == E2BIG ||
           error == ERANGE || error == EINVAL || error == EROFS;
}

AttrOutcome outcome_of(int error) {
    return is_refusal(error) ? AttrOutcome::cannot_keep : AttrOutcome::failed;
}

// The attribute names of a file; an empty list where the file system has
// none. Returns false on a real error.
bool list_names(int fd, std::vector<std::string>* names) {
    for (;;) {
        const ssize_t size = ::flistxattr(fd, nullptr, 0);
        if (size < 0) return errno == ENOTSUP || errno == EOPNOTSUPP;
        std::vector<char> buffer(static_cast<size_t>(size) + 1);
        const ssize_t got = ::flistxattr(fd, buffer.data(), buffer.size());
        if (got < 0 && errno == ERANGE) continue;  // grew meanwhile
        if (got < 0) return false;
        for (ssize_t at = 0; at < got;) {
            std::string name(buffer.data() + at);
            at += static_cast<ssize_t>(name.size()) + 1;
            if (!name.empty()) names->push_back(std::move(name));
        }
        return true;
    }
}

// The value of one attribute; false when it cannot be read (gone
// meanwhile, or trusted.* for an ordinary user).
bool read_value(int fd, const std::string& name, std::vector<char>* value) {
    for (;;) {
        const ssize_t size = ::fgetxattr(fd, name.c_str(), nullptr, 0);
        if (size < 0) return false;
        value->resize(static_cast<size_t>(size));
        const ssize_t got = ::fgetxattr(fd, name.c_str(), value->data(), value->size());
        if (got < 0 && errno == ERANGE) continue;
        if (got < 0) return false;
        value->resize(static_cast<size_t>(got));
        return true;
    }
}

// Sets one attribute; an attribute the system already gave the new file
// with the same value (a security label) counts as kept.
AttrOutcome set_value(int fd, const std::string& name, const std::vector<char>& value) {
    if (!detail::step_fails(detail::WriteStep::temp_xattr) &&
        ::fsetxattr(fd, name.c_str(), value.data(), value.size(), 0) == 0)
        return AttrOutcome::kept;
    const int error = errno;
    std::vector<char> present;
    if (error != EIO && read_value(fd, name, &present) && present == value) return AttrOutcome::kept;
    return outcome_of(error);
}

}  // namespace

AttrOutcome keep_owner(int to_fd, const struct stat& original) {
    struct stat now {};
    if (::fstat(to_fd, &now) != 0) return AttrOutcome::failed;
    if (now.st_uid == original.st_uid && now.st_gid == original.st_gid) return AttrOutcome::kept;
    const uid_t uid = now.st_uid == original.st_uid ? static_cast<uid_t>(-1) : original.st_uid;
    const gid_t gid = now.st_gid == original.st_gid ? static_cast<gid_t>(-1) : original.st_gid;
    if (!detail::step_fails(detail::WriteStep::temp_owner) && ::fchown(to_fd, uid, gid) == 0)
        return AttrOutcome::kept;
    return outcome_of(errno);
}

AttrOutcome copy_extended_attributes(int from_fd, int to_fd) {
    std::vector<std::string> wanted, present;
    if (!list_names(from_fd, &wanted) || !list_names(to_fd, &present)) return outcome_of(errno);
    std::vector<char> value;
    for (const std::string& name : wanted) {
        if (!read_value(from_fd, name, &value)) continue;
        const AttrOutcome set = set_value(to_fd, name, value);
        if (set != AttrOutcome::kept) return set;
    }
    for (const std::string& name : present) {
        // Not removable (a security label): it stays, as on any new file.
        if (std::find(wanted.begin(), wanted.end(), name) == wanted.end())
            ::fremovexattr(to_fd, name.c_str());
    }
    return AttrOutcome::kept;
}

AttrOutcome keep_mode(int to_fd, const struct stat& original) {
    const mode_t bits = original.st_mode & 07777;
    if (::fchmod(to_fd, bits) != 0) return outcome_of(errno);
    struct stat now {};
    if (::fstat(to_fd, &now) != 0) return AttrOutcome::failed;
    return (now.st_mode & 07777) == bits ? AttrOutcome::kept : AttrOutcome::cannot_keep;
}

}  // namespace tolvar
