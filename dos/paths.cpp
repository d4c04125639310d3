// Paths: the full DOS form of a path, the current drive and directory, and
// the host form that every other service opens.

#include <cstring>

#include <unistd.h>

#include "dos/dos.h"
#include "dos/host.h"

namespace dos {

namespace {

constexpr int drive_c = 3;

} // namespace

bool is_separator(char c) {
    return c == '\\' || c == '/';
}

bool has_drive(const char* path) {
    unsigned char c = static_cast<unsigned char>(path[0]);
    return ((c | 0x20) >= 'a' && (c | 0x20) <= 'z') && path[1] == ':';
}

bool host_path(const char* dos_path, char* out, int size) {
    const char* p = dos_path;
    if (has_drive(p)) {
        if ((p[0] | 0x20) != 'c')
            return false;
        p += 2;
    }
    if (*p == '\0')
        p = ".";
    int n = 0;
    for (; *p != '\0'; ++p) {
        if (n + 1 >= size)
            return false;
        out[n++] = *p == '\\' ? '/' : *p;
    }
    out[n] = '\0';
    return true;
}

char* full_path(char* out, const char* path, const char* base, int size) {
    char work[host_path_max];
    int n = 0;
    auto push = [&](const char* component, int length) {
        if (length == 0 || (length == 1 && component[0] == '.'))
            return true;
        if (length == 2 && component[0] == '.' && component[1] == '.') {
            while (n > 0 && work[n - 1] != '\\')
                --n;
            if (n > 0)
                --n; // ".." at the root stays at the root
            return true;
        }
        if (n + 1 + length >= host_path_max)
            return false;
        work[n++] = '\\';
        std::memcpy(work + n, component, static_cast<size_t>(length));
        n += length;
        return true;
    };
    auto push_all = [&](const char* p) {
        while (*p != '\0') {
            while (is_separator(*p))
                ++p;
            const char* start = p;
            while (*p != '\0' && !is_separator(*p))
                ++p;
            if (!push(start, static_cast<int>(p - start)))
                return false;
        }
        return true;
    };

    if (path[0] == '\0')
        return nullptr; // names nothing, not the current directory
    const char* rest = path;
    if (has_drive(rest)) {
        if ((rest[0] | 0x20) != 'c')
            return nullptr;
        rest += 2;
    }
    if (!is_separator(rest[0])) {
        if (!has_drive(base) || !push_all(base + 2))
            return nullptr;
    }
    if (!push_all(rest))
        return nullptr;

    int length = n == 0 ? 3 : n + 2; // "C:\" alone for the root
    if (length + 1 > size)
        return nullptr;
    out[0] = 'C';
    out[1] = ':';
    if (n == 0) {
        out[2] = '\\';
        out[3] = '\0';
    } else {
        std::memcpy(out + 2, work, static_cast<size_t>(n));
        out[n + 2] = '\0';
    }
    return out;
}

char* current_directory(char* out, int size) {
    char host[host_path_max];
    if (::getcwd(host, sizeof host) == nullptr || host[0] != '/')
        return nullptr;
    int length = static_cast<int>(std::strlen(host));
    if (length + 3 > size)
        return nullptr;
    out[0] = 'C';
    out[1] = ':';
    for (int i = 0; i <= length; ++i)
        out[i + 2] = host[i] == '/' ? '\\' : host[i];
    return out;
}

void select_drive(int) {}

int current_drive() {
    return drive_c;
}

int change_directory(const char* path) {
    // The walk asks for the same directory over and over when a shell hands
    // it many names of one folder; only a new one costs a host call.
    static char current[host_path_max] = {};
    char host[host_path_max];
    if (!host_path(path, host, sizeof host))
        return 1;
    if (std::strcmp(host, ".") == 0)
        return 0;
    if (current[0] != '\0' && std::strcmp(host, current) == 0)
        return 0;
    if (::chdir(host) != 0) {
        current[0] = '\0';
        return 1;
    }
    std::strcpy(current, host);
    return 0;
}

} // namespace dos
