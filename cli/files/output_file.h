// Writing a file without harming what is at its path.
//
// An OutputFile collects the bytes in a temporary file and changes nothing
// at the path until commit(). What commit() does depends on what is there:
//
//   nothing            the temporary file, created with mode 0666 less the
//                      umask, is renamed to the path
//   a regular file     the same, after the temporary file takes the old
//                      file's mode (and owner and group where the process
//                      may set them)
//   ... with several   the finished bytes are copied into the file itself,
//       hard links     so that every name of it shows the new content
//   a symlink          the rules above apply to the file it points to; the
//                      link stays as it is
//   anything else      (a FIFO, a terminal, /dev/null, paths under /dev and
//                      /proc) the finished bytes are written to it in order,
//                      with no rename; a FIFO no process reads is an error
//
// Destroying an OutputFile that was not committed removes its temporary
// file. A TempRegistry records every temporary file so that an interrupted
// run can remove them all.
#ifndef MORVANE_CLI_OUTPUT_FILE_H
#define MORVANE_CLI_OUTPUT_FILE_H

#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include "imageio/image_io.h"

namespace morvane::imageio {

// The temporary files of a run. A file is created and recorded in one step,
// and removeAllAndClose() takes the same lock, so that no temporary file can
// be created unrecorded or after it: what it removes is everything.
class TempRegistry {
public:
    TempRegistry() = default;
    TempRegistry(const TempRegistry&) = delete;
    TempRegistry& operator=(const TempRegistry&) = delete;

    // Creates path (O_EXCL, mode 0666 less the umask) and records it.
    // Returns the descriptor, or -1 with errno set (ECANCELED once closed).
    int create(const std::string& path, std::size_t* slot);
    void remove(std::size_t slot);
    // Removes every recorded file; no file is created afterwards.
    void removeAllAndClose();

private:
    std::mutex mutex_;
    std::vector<std::string> paths_;  // by slot; empty when free
    std::vector<std::size_t> free_;
    bool closed_ = false;
};

// The error of a write to a pipe or FIFO whose reader has gone (EPIPE): a
// WriteFailed error like any other, that the command tells apart to end
// quietly, as tools end when their reader goes.
class ReaderGone : public ImageError {
public:
    ReaderGone() : ImageError(ErrorKind::WriteFailed, "cannot write: Broken pipe") {}
};

// What a path names, for comparing the files a run reads and writes: the
// device and inode of an existing file (after symlinks), else the absolute
// path with every symlink and "." or ".." resolved.
struct FileIdentity {
    bool exists = false;
    dev_t device = 0;
    ino_t inode = 0;
    std::string resolved;

    // Equal for two identities exactly when they name the same file: the
    // device and inode when the file exists, else the resolved path.
    std::string key() const {
        if (exists) return "i" + std::to_string(device) + ":" + std::to_string(inode);
        return "p" + resolved;
    }
};
FileIdentity identifyFile(const std::string& path);

class OutputFile : public ByteSink {
public:
    // Nothing at path changes until commit(). Throws ImageError
    // (WriteFailed) when no temporary file can be made.
    explicit OutputFile(std::string path, TempRegistry* registry = nullptr);
    ~OutputFile() override;
    OutputFile(const OutputFile&) = delete;
    OutputFile& operator=(const OutputFile&) = delete;

    void write(const uint8_t* bytes, std::size_t count) override;
    // The temporary file's descriptor with every byte written so far, for a
    // writer that seeks (TIFF). Writes through it and through write() must
    // not be mixed.
    int descriptor();
    // Every byte on its way to the disk, nothing at the path changed yet:
    // what can fail for lack of room fails here. No write may follow.
    void finish();
    // Puts the finished file in place (see the top of this file); finishes
    // it first when finish() was not called.
    void commit();
    const std::string& path() const { return path_; }

private:
    enum class Kind { Rename, CopyInPlace };
    void flush();
    void removeTemporary() noexcept;
    [[noreturn]] void fail(int error) const;

    std::string path_;    // as given, for messages
    std::string target_;  // after symlinks
    Kind kind_ = Kind::Rename;
    bool existed_ = false;
    bool regular_ = true;
    mode_t mode_ = 0;
    uid_t owner_ = 0;
    gid_t group_ = 0;
    std::string temporary_;
    int fd_ = -1;
    TempRegistry* registry_;
    std::size_t slot_ = 0;
    std::vector<uint8_t> buffer_;
    bool finished_ = false;
    bool committed_ = false;
};

}  // namespace morvane::imageio

#endif
