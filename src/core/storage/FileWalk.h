#pragma once

#include <QByteArray>

#include <dirent.h>
#include <sys/stat.h>

namespace quillora {

// Walks a folder depth first without following links, children before their
// parent folder; visit(path, stat) returns false to mark a failure. Returns
// false when a folder could not be read or a visit failed.
template <typename Visit>
bool walkTree(const QByteArray& dir, const Visit& visit)
{
    DIR* d = ::opendir(dir.constData());
    if (!d)
        return false;
    bool ok = true;
    while (dirent* e = ::readdir(d)) {
        const QByteArray name(e->d_name);
        if (name == "." || name == "..")
            continue;
        const QByteArray child = dir + '/' + name;
        struct stat st {};
        if (::lstat(child.constData(), &st) != 0)
            continue;
        if (S_ISDIR(st.st_mode))
            ok = walkTree(child, visit) && ok;
        ok = visit(child, st) && ok;
    }
    ::closedir(d);
    return ok;
}

} // namespace quillora
