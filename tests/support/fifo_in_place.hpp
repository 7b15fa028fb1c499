#pragma once
// A FIFO standing where a program expects one of its files. A reader that
// opens it the blocking way would wait for ever for a writer; so that such a
// reader makes its test fail instead of hang, a feeder thread opens the
// writing end once anyone has the FIFO open for reading, writes `contents`
// once and closes it. A reader that refuses the FIFO never sees `contents`.

#include <atomic>
#include <filesystem>
#include <string>
#include <thread>

namespace quorvel::testing {

class FifoInPlace {
public:
    FifoInPlace(std::filesystem::path path, std::string contents);
    ~FifoInPlace();
    FifoInPlace(const FifoInPlace&) = delete;
    FifoInPlace& operator=(const FifoInPlace&) = delete;

private:
    std::filesystem::path path_;
    std::string contents_;
    std::atomic<bool> stop_{false};
    std::thread feeder_;
};

}  // namespace quorvel::testing
