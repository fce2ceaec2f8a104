#pragma once

// Reads a file in chunks on a background task's thread, for the examples.
// A stop ends the reading at the next chunk, and on POSIX systems even a wait
// for data that may never come (a FIFO with no writer): each read waits in
// poll() beside a pipe that the stop's interrupt writes to.

#include "task_run.h"

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <stop_token>
#include <string>
#include <system_error>
#include <vector>

#ifndef _WIN32
#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

inline std::system_error SystemError(const std::string& what) {
    return std::system_error(errno, std::generic_category(), what);
}

#ifdef _WIN32

// No FIFOs here: a read of a file returns soon, so a stop is polled between chunks.
class FileReader {
public:
    FileReader(const std::string& path, TaskControl& task)
        : m_path(path), m_task(task), m_file(std::fopen(path.c_str(), "rb"), &std::fclose) {
        if (!m_file) throw SystemError(path);
        std::fseek(m_file.get(), 0, SEEK_END);
        const long size = std::ftell(m_file.get());
        std::fseek(m_file.get(), 0, SEEK_SET);
        m_size = size > 0 ? static_cast<std::uint64_t>(size) : 0;
    }

    // The file's size, or 0 where there is none to measure progress by.
    std::uint64_t Size() const { return m_size; }

    // The next chunk's length, read into buffer; 0 at the end, or once a
    // stop has been asked for.
    std::size_t Read(std::vector<char>& buffer) {
        if (m_task.StopRequested()) return 0;
        const std::size_t n = std::fread(buffer.data(), 1, buffer.size(), m_file.get());
        if (n == 0 && std::ferror(m_file.get())) throw SystemError(m_path);
        return n;
    }

private:
    const std::string m_path;
    TaskControl& m_task;
    const std::unique_ptr<std::FILE, int (*)(std::FILE*)> m_file;
    std::uint64_t m_size = 0;
};

#else

class Descriptor {
public:
    explicit Descriptor(int fd = -1) : m_fd(fd) {}
    ~Descriptor() {
        if (m_fd >= 0) close(m_fd);
    }
    Descriptor(const Descriptor&) = delete;
    Descriptor& operator=(const Descriptor&) = delete;
    int Get() const { return m_fd; }
    void Reset(int fd) {
        if (m_fd >= 0) close(m_fd);
        m_fd = fd;
    }

private:
    int m_fd;
};

class FileReader {
public:
    FileReader(const std::string& path, TaskControl& task)
        // Non-blocking, so that a FIFO opens at once, writer or not; its
        // wait for data is the poll in Read.
        : m_path(path), m_file(open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC)) {
        if (m_file.Get() < 0) throw SystemError(path);
        struct stat st {};
        if (fstat(m_file.Get(), &st) != 0) throw SystemError(path);
        m_size = S_ISREG(st.st_mode) ? static_cast<std::uint64_t>(st.st_size) : 0;
        int wake[2];
        if (pipe(wake) != 0) throw SystemError("pipe");
        m_wakeRead.Reset(wake[0]);
        m_wakeWrite.Reset(wake[1]);
        // Registered last: the descriptors it writes to are there for as
        // long as it is, since members go in the reverse order.
        m_interrupt =
            std::make_unique<std::stop_callback<Wake> >(task.StopToken(), Wake{m_wakeWrite.Get()});
    }

    // The file's size, or 0 where there is none to measure progress by (a FIFO).
    std::uint64_t Size() const { return m_size; }

    // The next chunk's length, read into buffer; 0 at the end, or once a
    // stop has been asked for.
    std::size_t Read(std::vector<char>& buffer) {
        for (;;) {
            pollfd fds[2] = {{m_file.Get(), POLLIN, 0}, {m_wakeRead.Get(), POLLIN, 0}};
            if (poll(fds, 2, -1) < 0) {
                if (errno == EINTR) continue;
                throw SystemError(m_path);
            }
            // Stopped. A regular file is always ready to read, so this is
            // also where a stop ends its reading.
            if (fds[1].revents != 0) return 0;
            const ssize_t n = read(m_file.Get(), buffer.data(), buffer.size());
            if (n < 0) {
                if (errno == EAGAIN || errno == EINTR) continue;
                throw SystemError(m_path);
            }
            return static_cast<std::size_t>(n);
        }
    }

private:
    // Runs on the thread that asks for the stop: the byte ends the poll.
    struct Wake {
        int fd;
        void operator()() const noexcept {
            const char byte = 0;
            [[maybe_unused]] const ssize_t written = write(fd, &byte, 1);
        }
    };

    const std::string m_path;
    const Descriptor m_file;
    std::uint64_t m_size = 0;
    Descriptor m_wakeRead;
    Descriptor m_wakeWrite;
    std::unique_ptr<std::stop_callback<Wake> > m_interrupt;
};

#endif
