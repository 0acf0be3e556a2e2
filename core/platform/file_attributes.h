// What a new file must take over from the file it replaces: owner and
// group, extended attributes and ACLs, permission bits. Each step tells
// whether it kept everything, could not (the caller then rewrites the file
// in place instead of losing something), or failed outright.
#pragma once

#include <sys/stat.h>

namespace tolvar {

enum class AttrOutcome { kept, cannot_keep, failed };

// Gives `to_fd` the owner and group of `original` (fchown). A user who may
// not give a file away gets cannot_keep.
AttrOutcome keep_owner(int to_fd, const struct stat& original);
// Copies every readable extended attribute of `from_fd` (user.*, trusted.*
// when readable, security.*, system.posix_acl_access) to `to_fd`, and
// removes those the new file got that the original lacks (an inherited
// default ACL). An attribute that cannot be set gets cannot_keep; a full
// disk or an I/O error gets failed.
AttrOutcome copy_extended_attributes(int from_fd, int to_fd);
// Sets the permission bits of `original` on `to_fd` and checks that they
// held (a set-group-ID bit may be dropped silently).
AttrOutcome keep_mode(int to_fd, const struct stat& original);

}  // namespace tolvar
