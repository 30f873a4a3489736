#include "files/output_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <random>

namespace morvane::imageio {

int TempRegistry::create(const std::string& path, std::size_t* slot) {
    std::lock_guard<std::mutex> lock(mutex_);
    if (closed_) {
        errno = ECANCELED;
        return -1;
    }
    const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd < 0) return -1;
    if (free_.empty()) {
        *slot = paths_.size();
        paths_.push_back(path);
    } else {
        *slot = free_.back();
        free_.pop_back();
        paths_[*slot] = path;
    }
    return fd;
}

void TempRegistry::remove(std::size_t slot) {
    std::lock_guard<std::mutex> lock(mutex_);
    paths_[slot].clear();
    free_.push_back(slot);
}

void TempRegistry::removeAllAndClose() {
    std::lock_guard<std::mutex> lock(mutex_);
    closed_ = true;
    for (const std::string& path : paths_)
        if (!path.empty()) ::unlink(path.c_str());
}

namespace {

std::string folderOf(const std::string& path) {
    const std::size_t slash = path.find_last_of('/');
    if (slash == std::string::npos) return ".";
    return slash == 0 ? "/" : path.substr(0, slash);
}

std::string nameOf(const std::string& path) {
    const std::size_t slash = path.find_last_of('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

// Follows symlinks at the last component of path (the folders are the
// file system's business), also a link whose target does not exist yet.
std::string followLinks(std::string path) {
    for (int hops = 0; hops < 40; ++hops) {
        struct stat info {};
        if (::lstat(path.c_str(), &info) != 0 || !S_ISLNK(info.st_mode)) return path;
        std::string target(static_cast<std::size_t>(info.st_size > 0 ? info.st_size : 255) + 1,
                           '\0');
        const ssize_t n = ::readlink(path.c_str(), target.data(), target.size());
        if (n < 0 || static_cast<std::size_t>(n) >= target.size()) return path;
        target.resize(static_cast<std::size_t>(n));
        path = target[0] == '/' ? target : folderOf(path) + "/" + target;
    }
    return path;
}

bool underSystemFolder(const std::string& path) {
    return path.rfind("/dev/", 0) == 0 || path.rfind("/proc/", 0) == 0;
}

// Device files and the process's own descriptors (/dev/stdout, whose link
// may name a pipe that has no path) are written in place, by the name given.
bool isSystemPath(const std::string& path) {
    std::error_code ec;
    if (underSystemFolder(std::filesystem::absolute(path, ec).lexically_normal().string()))
        return true;
    char* real = ::realpath(path.c_str(), nullptr);
    if (real == nullptr) return false;
    const std::string resolved = real;
    std::free(real);
    return underSystemFolder(resolved);
}

std::string randomSuffix() {
    static constexpr char kLetters[] =
        "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
    std::random_device random;
    std::string suffix;
    for (int i = 0; i < 8; ++i) suffix += kLetters[random() % (sizeof kLetters - 1)];
    return suffix;
}

std::string cannotWrite(int error) { return std::string("cannot write: ") + std::strerror(error); }

// The hidden name of a temporary file for name in folder: ".NAME.XXXXXXXX",
// with NAME cut so that the whole stays within the folder's limit on a
// name's length (a name of 250 bytes is a valid output; its temporary file
// must not fail where the output itself would not).
std::string temporaryName(const std::string& folder, const std::string& name,
                          const std::string& suffix) {
    long limit = ::pathconf(folder.c_str(), _PC_NAME_MAX);
    if (limit <= 0) limit = 255;
    const std::size_t room =
        static_cast<std::size_t>(limit) -
        std::min<std::size_t>(static_cast<std::size_t>(limit), suffix.size() + 2);
    std::size_t keep = std::min(name.size(), room);
    // Cut between characters, not inside one: a UTF-8 continuation byte
    // (10xxxxxx) never starts the part left out.
    while (keep > 0 && keep < name.size() &&
           (static_cast<unsigned char>(name[keep]) & 0xC0u) == 0x80u)
        --keep;
    return "." + name.substr(0, keep) + "." + suffix;
}

}  // namespace

FileIdentity identifyFile(const std::string& path) {
    FileIdentity id;
    struct stat info {};
    if (::stat(path.c_str(), &info) == 0) {
        id.exists = true;
        id.device = info.st_dev;
        id.inode = info.st_ino;
        return id;
    }
    std::error_code ec;
    const std::filesystem::path followed = followLinks(path);
    std::filesystem::path absolute = std::filesystem::absolute(followed, ec);
    if (ec) absolute = followed;
    std::filesystem::path resolved = std::filesystem::weakly_canonical(absolute, ec);
    id.resolved = (ec ? absolute.lexically_normal() : resolved).string();
    // The folders a path needs are made before it is written, and ".." of a
    // folder made then is the folder it was made in: "nosuch/../a.png" is
    // "a.png" as soon as nosuch exists. What the resolved path names now is
    // what will be written.
    if (::stat(id.resolved.c_str(), &info) == 0) {
        id.exists = true;
        id.device = info.st_dev;
        id.inode = info.st_ino;
        id.resolved.clear();
    }
    return id;
}

OutputFile::OutputFile(std::string path, TempRegistry* registry)
    : path_(std::move(path)), registry_(registry) {
    const bool system = isSystemPath(path_);
    target_ = system ? path_ : followLinks(path_);
    std::string folder = folderOf(target_);
    struct stat info {};
    const bool found = ::stat(target_.c_str(), &info) == 0;
    // Only a name that is not there yet may be made: a symlink that loops
    // (ELOOP), or a path that cannot be looked up, is an error, never a
    // link to replace with a file.
    if (!found && errno != ENOENT) fail(errno);
    if (found) {
        if (S_ISDIR(info.st_mode)) fail(EISDIR);
        existed_ = true;
        regular_ = S_ISREG(info.st_mode);
        mode_ = info.st_mode & 07777;
        owner_ = info.st_uid;
        group_ = info.st_gid;
        if (regular_ && ::faccessat(AT_FDCWD, target_.c_str(), W_OK, AT_EACCESS) != 0) fail(errno);
        if (!regular_ || system) {
            kind_ = Kind::CopyInPlace;
            const char* tmp = std::getenv("TMPDIR");
            folder = tmp != nullptr && tmp[0] != '\0' ? tmp : "/tmp";
        } else if (info.st_nlink > 1) {
            kind_ = Kind::CopyInPlace;
        }
    }
    for (int attempt = 0; attempt < 100; ++attempt) {
        temporary_ = folder + "/" + temporaryName(folder, nameOf(target_), randomSuffix());
        // 0666 as for any new document; open applies the umask.
        fd_ = registry_ != nullptr
                  ? registry_->create(temporary_, &slot_)
                  : ::open(temporary_.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        if (fd_ >= 0) return;
        if (errno != EEXIST) {
            temporary_.clear();
            fail(errno);
        }
    }
    temporary_.clear();
    fail(EEXIST);
}

OutputFile::~OutputFile() {
    if (!committed_) removeTemporary();
}

void OutputFile::removeTemporary() noexcept {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
    if (temporary_.empty()) return;
    ::unlink(temporary_.c_str());
    if (registry_ != nullptr) registry_->remove(slot_);
    temporary_.clear();
}

void OutputFile::fail(int error) const {
    throw ImageError(ErrorKind::WriteFailed, cannotWrite(error));
}

namespace {

void writeAll(int fd, const uint8_t* bytes, std::size_t count) {
    while (count > 0) {
        const ssize_t n = ::write(fd, bytes, count);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 && errno == EPIPE) throw ReaderGone();
        if (n < 0) throw ImageError(ErrorKind::WriteFailed, cannotWrite(errno));
        bytes += n;
        count -= static_cast<std::size_t>(n);
    }
}

constexpr std::size_t kBufferBytes = 1 << 16;

}  // namespace

void OutputFile::write(const uint8_t* bytes, std::size_t count) {
    if (buffer_.size() + count > kBufferBytes) flush();
    if (count >= kBufferBytes)
        writeAll(fd_, bytes, count);
    else
        buffer_.insert(buffer_.end(), bytes, bytes + count);
}

void OutputFile::flush() {
    writeAll(fd_, buffer_.data(), buffer_.size());
    buffer_.clear();
}

int OutputFile::descriptor() {
    flush();
    return fd_;
}

void OutputFile::finish() {
    if (finished_) return;
    flush();
    if (kind_ == Kind::Rename) {
        if (existed_) {
            // Owner first: a change of owner clears the set-id bits.
            if (::fchown(fd_, owner_, group_) != 0 &&
                ::fchown(fd_, static_cast<uid_t>(-1), group_) != 0) {
                // Another owner is not ours to give; the mode still is.
            }
            if (::fchmod(fd_, mode_) != 0) fail(errno);
            // The old content stays until the new one is on the disk.
            if (::fsync(fd_) != 0) fail(errno);
        }
        if (::close(fd_) != 0) {
            fd_ = -1;
            fail(errno);
        }
        fd_ = -1;
    }
    finished_ = true;
}

void OutputFile::commit() {
    finish();
    if (kind_ == Kind::Rename) {
        if (::rename(temporary_.c_str(), target_.c_str()) != 0) fail(errno);
        if (registry_ != nullptr) registry_->remove(slot_);
        temporary_.clear();
        committed_ = true;
        return;
    }
    // Non-blocking open: a FIFO that nobody reads fails with ENXIO at once.
    const int out = ::open(target_.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
    if (out < 0) {
        if (errno == ENXIO)
            throw ImageError(ErrorKind::WriteFailed,
                             "cannot write: no process is reading the FIFO");
        fail(errno);
    }
    struct Closer {
        int fd;
        ~Closer() { ::close(fd); }
    } closer{out};
    ::fcntl(out, F_SETFL, ::fcntl(out, F_GETFL) & ~O_NONBLOCK);
    struct stat finished {};
    if (::fstat(fd_, &finished) != 0) fail(errno);
    if (regular_) {
        // The room first: a disk that is full fails here, with the old
        // content whole, not halfway through overwriting it.
        const int error = ::posix_fallocate(out, 0, finished.st_size);
        if (error != 0 && error != EOPNOTSUPP && error != EINVAL) fail(error);
    }
    std::vector<uint8_t> chunk(kBufferBytes);
    for (off_t at = 0;;) {
        const ssize_t n = ::pread(fd_, chunk.data(), chunk.size(), at);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) fail(errno);
        if (n == 0) break;
        writeAll(out, chunk.data(), static_cast<std::size_t>(n));
        at += n;
    }
    if (regular_ && (::ftruncate(out, finished.st_size) != 0 || ::fsync(out) != 0)) fail(errno);
    removeTemporary();
    committed_ = true;
}

}  // namespace morvane::imageio
