// Resources released on every way out of a scope, with no exceptions involved.
#pragma once

#include <unistd.h>
#include <utility>

// A file descriptor closed when its owner goes; -1 owns nothing.
class unique_fd
{
  public:
    unique_fd() = default;
    explicit unique_fd(int fd) : fd_(fd) {}
    unique_fd(unique_fd &&other) noexcept : fd_(other.release()) {}
    unique_fd &operator=(unique_fd &&other) noexcept
    {
        reset(other.release());
        return *this;
    }
    unique_fd(const unique_fd &) = delete;
    unique_fd &operator=(const unique_fd &) = delete;
    ~unique_fd() { reset(); }

    int get() const { return fd_; }
    explicit operator bool() const { return fd_ >= 0; }
    // Hands the descriptor to the caller, who closes it.
    int release() { return std::exchange(fd_, -1); }
    void reset(int fd = -1)
    {
        if (fd_ >= 0 && fd_ != fd) close(fd_);
        fd_ = fd;
    }

  private:
    int fd_ = -1;
};

// Runs its action when the scope ends, unless dismissed first.
template <typename F> class scope_exit
{
  public:
    explicit scope_exit(F action) : action_(std::move(action)) {}
    scope_exit(const scope_exit &) = delete;
    scope_exit &operator=(const scope_exit &) = delete;
    ~scope_exit()
    {
        if (armed_) action_();
    }

    void dismiss() { armed_ = false; }

  private:
    F action_;
    bool armed_ = true;
};
