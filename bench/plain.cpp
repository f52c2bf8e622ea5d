// The references that the program's figures are measured against, with
// nothing but the C++ library and POSIX sockets:
//
//   korvel_bench_plain fill <path> <bytes>        writes pseudo-random bytes
//   korvel_bench_plain transfer <from> <to> [<way>]
//                                                 copies a file over a loopback TCP
//                                                 pair, one of three ways (64k when
//                                                 not given):
//                                                   64k     read and write, 64 KiB pieces
//                                                   1m      read and write, 1 MiB pieces
//                                                   splice  sendfile(2) from the file to
//                                                           the socket, splice(2) from the
//                                                           socket through a pipe to the
//                                                           file: no copy through memory
//                                                           of ours
//   korvel_bench_plain receive <port> <to>        the receiving half on its own: listens
//                                                 on every address (0: a free port,
//                                                 printed as "port=N"), takes one
//                                                 connection, writes what it reads to a
//                                                 file until the sender closes
//   korvel_bench_plain send <address> <port> <from>
//                                                 the sending half: connects to an IPv4
//                                                 address, writes the file, closes
//   korvel_bench_plain latency <count>            chat-sized messages over a loopback
//                                                 pair, one at a time
//   korvel_bench_plain silent <seconds>           listens (prints "port=N"), takes one
//                                                 connection, reads, never answers
//   korvel_bench_plain launch <runs> <program> [args...]
//                                                 time from starting a program to the
//                                                 "shown=<ns>" line it prints
//
// Each prints one line of figures. The halves print times of the system-wide
// monotonic clock (startNs once connected, doneNs once the file is closed), so
// that two processes, even in different network namespaces, can be compared.

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/sendfile.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

namespace {

constexpr std::size_t kPiece = 64 * 1024;
constexpr std::size_t kLargePiece = 1024 * 1024;

// How a plain transfer moves the bytes.
enum class Way { Pieces64k, Pieces1m, Splice };

[[noreturn]] void die(const char* what) {
    std::fprintf(stderr, "korvel_bench_plain: %s: %s\n", what, std::strerror(errno));
    std::exit(1);
}

std::int64_t steadyNs() {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

long peakResidentKiB() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_maxrss;
}

// A socket owned for the length of a scope.
class Fd {
public:
    explicit Fd(int fd = -1) : m_fd(fd) {}
    ~Fd() { reset(); }
    Fd(Fd&& other) noexcept : m_fd(other.release()) {}
    Fd& operator=(Fd&& other) noexcept {
        reset(other.release());
        return *this;
    }
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    int get() const { return m_fd; }
    int release() { return std::exchange(m_fd, -1); }
    void reset(int fd = -1) {
        if (m_fd >= 0)
            ::close(m_fd);
        m_fd = fd;
    }

private:
    int m_fd;
};

// An IPv4 address in network order at the given port (0: the system picks one
// when binding).
sockaddr_in ipv4(in_addr_t address, std::uint16_t port) {
    sockaddr_in out{};
    out.sin_family = AF_INET;
    out.sin_addr.s_addr = address;
    out.sin_port = htons(port);
    return out;
}

// A listener on the given address and port (0: one the system picks, read back
// into port).
Fd listenOn(in_addr_t address, std::uint16_t& port) {
    Fd fd(::socket(AF_INET, SOCK_STREAM, 0));
    if (fd.get() < 0)
        die("socket");
    const int on = 1;
    ::setsockopt(fd.get(), SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    sockaddr_in bound = ipv4(address, port);
    if (::bind(fd.get(), reinterpret_cast<sockaddr*>(&bound), sizeof bound) != 0)
        die("bind");
    if (::listen(fd.get(), 1) != 0)
        die("listen");
    socklen_t length = sizeof bound;
    if (::getsockname(fd.get(), reinterpret_cast<sockaddr*>(&bound), &length) != 0)
        die("getsockname");
    port = ntohs(bound.sin_port);
    return fd;
}

Fd listenLoopback(std::uint16_t& port) {
    return listenOn(htonl(INADDR_LOOPBACK), port);
}

Fd connectTo(in_addr_t address, std::uint16_t port) {
    Fd fd(::socket(AF_INET, SOCK_STREAM, 0));
    if (fd.get() < 0)
        die("socket");
    sockaddr_in peer = ipv4(address, port);
    if (::connect(fd.get(), reinterpret_cast<sockaddr*>(&peer), sizeof peer) != 0)
        die("connect");
    return fd;
}

Fd connectLoopback(std::uint16_t port) {
    return connectTo(htonl(INADDR_LOOPBACK), port);
}

void writeAll(int fd, const char* data, std::size_t size) {
    while (size > 0) {
        const ssize_t n = ::write(fd, data, size);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            die("write");
        }
        data += n;
        size -= std::size_t(n);
    }
}

void setNoDelay(int fd) {
    const int on = 1;
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
}

int fill(const char* path, long long bytes) {
    Fd out(::open(path, O_WRONLY | O_CREAT | O_TRUNC, 0644));
    if (out.get() < 0)
        die(path);
    // xorshift64*: fast and far from anything a tag scanner would find easy.
    std::uint64_t state = 0x9E3779B97F4A7C15ull;
    std::vector<std::uint64_t> block(1 << 17); // 1 MiB
    while (bytes > 0) {
        for (std::uint64_t& word : block) {
            state ^= state >> 12;
            state ^= state << 25;
            state ^= state >> 27;
            word = state * 0x2545F4914F6CDD1Dull;
        }
        const std::size_t n = std::size_t(std::min<long long>(bytes, 8 * long(block.size())));
        writeAll(out.get(), reinterpret_cast<const char*>(block.data()), n);
        bytes -= (long long)n;
    }
    return 0;
}

// Moves what the socket brings to the file through a pipe, with splice(2),
// until the peer closes; returns the bytes moved.
long long spliceToFile(int socket, int file) {
    int ends[2];
    if (::pipe2(ends, O_CLOEXEC) != 0)
        die("pipe");
    Fd readEnd(ends[0]);
    Fd writeEnd(ends[1]);
    // A larger pipe moves more in each call; the default (64 KiB) still works.
    const int pipeBytes = ::fcntl(writeEnd.get(), F_SETPIPE_SZ, int(kLargePiece));
    const std::size_t chunk = pipeBytes > 0 ? std::size_t(pipeBytes) : kPiece;
    long long moved = 0;
    for (;;) {
        const ssize_t in = ::splice(socket, nullptr, writeEnd.get(), nullptr, chunk,
                                    SPLICE_F_MOVE | SPLICE_F_MORE);
        if (in == 0)
            break;
        if (in < 0) {
            if (errno == EINTR)
                continue;
            die("splice from the socket");
        }
        ssize_t left = in;
        while (left > 0) {
            const ssize_t out =
                ::splice(readEnd.get(), nullptr, file, nullptr, std::size_t(left), SPLICE_F_MOVE);
            if (out < 0) {
                if (errno == EINTR)
                    continue;
                die("splice to the file");
            }
            if (out == 0) {
                errno = EIO;
                die("splice to the file");
            }
            left -= out;
        }
        moved += in;
    }
    return moved;
}

// Takes one connection from the listener and writes what it reads to the file
// until the peer closes; returns the bytes received.
long long receiveFile(int listener, const char* to, Way way = Way::Pieces64k) {
    Fd peer(::accept(listener, nullptr, nullptr));
    if (peer.get() < 0)
        die("accept");
    Fd out(::open(to, O_WRONLY | O_CREAT | O_TRUNC, 0644));
    if (out.get() < 0)
        die(to);
    if (way == Way::Splice) {
        const long long moved = spliceToFile(peer.get(), out.get());
        if (::close(out.release()) != 0)
            die("close");
        return moved;
    }
    std::vector<char> piece(way == Way::Pieces1m ? kLargePiece : kPiece);
    long long received = 0;
    for (;;) {
        const ssize_t n = ::read(peer.get(), piece.data(), piece.size());
        if (n == 0)
            break;
        if (n < 0) {
            if (errno == EINTR)
                continue;
            die("read socket");
        }
        writeAll(out.get(), piece.data(), std::size_t(n));
        received += n;
    }
    if (::close(out.release()) != 0)
        die("close");
    return received;
}

// Hands the whole file to the socket with sendfile(2).
void sendFileWhole(int socket, int file) {
    struct stat info {};
    if (::fstat(file, &info) != 0)
        die("stat");
    off_t at = 0;
    while (at < info.st_size) {
        const std::size_t want = std::size_t(std::min<off_t>(info.st_size - at, 1 << 30));
        const ssize_t n = ::sendfile(socket, file, &at, want);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            die("sendfile");
        }
        if (n == 0) {
            errno = EIO;
            die("sendfile: the file has become shorter");
        }
    }
}

// Writes the file to the connected socket and closes it.
void sendFile(Fd socket, const char* from, Way way = Way::Pieces64k) {
    Fd in(::open(from, O_RDONLY));
    if (in.get() < 0)
        die(from);
    if (way == Way::Splice) {
        sendFileWhole(socket.get(), in.get());
        if (::close(socket.release()) != 0)
            die("close socket");
        return;
    }
    std::vector<char> piece(way == Way::Pieces1m ? kLargePiece : kPiece);
    for (;;) {
        const ssize_t n = ::read(in.get(), piece.data(), piece.size());
        if (n == 0)
            break;
        if (n < 0)
            die("read file");
        writeAll(socket.get(), piece.data(), std::size_t(n));
    }
    if (::close(socket.release()) != 0)
        die("close socket");
}

int transfer(const char* from, const char* to, const std::string& wayName) {
    Way way = Way::Pieces64k;
    if (wayName == "1m")
        way = Way::Pieces1m;
    else if (wayName == "splice")
        way = Way::Splice;
    else if (wayName != "64k") {
        std::fprintf(stderr, "korvel_bench_plain: no transfer way %s (64k, 1m, splice)\n",
                     wayName.c_str());
        return 2;
    }
    std::uint16_t port = 0;
    Fd listener = listenLoopback(port);
    const std::int64_t start = steadyNs();
    long long received = 0;
    std::thread receiver([&] { received = receiveFile(listener.get(), to, way); });
    sendFile(connectLoopback(port), from, way);
    receiver.join();
    const double seconds = double(steadyNs() - start) / 1e9;
    std::printf("plain way=%s bytes=%lld seconds=%.3f MBps=%.1f peakRssKiB=%ld\n", wayName.c_str(),
                received, seconds, double(received) / seconds / 1e6, peakResidentKiB());
    return 0;
}

int receiveHalf(const char* portText, const char* to) {
    const long port = std::strtol(portText, nullptr, 10);
    if (port < 0 || port > 65535) {
        std::fprintf(stderr, "korvel_bench_plain: bad port %s\n", portText);
        return 2;
    }
    std::uint16_t bound = std::uint16_t(port);
    Fd listener = listenOn(htonl(INADDR_ANY), bound);
    std::printf("port=%u\n", unsigned(bound));
    std::fflush(stdout);
    const long long received = receiveFile(listener.get(), to);
    std::printf("plain-receive bytes=%lld doneNs=%lld\n", received,
                static_cast<long long>(steadyNs()));
    return 0;
}

int sendHalf(const char* addressText, const char* portText, const char* from) {
    in_addr address{};
    const long port = std::strtol(portText, nullptr, 10);
    if (::inet_pton(AF_INET, addressText, &address) != 1 || port <= 0 || port > 65535) {
        std::fprintf(stderr, "korvel_bench_plain: bad address or port\n");
        return 2;
    }
    Fd socket = connectTo(address.s_addr, std::uint16_t(port));
    const std::int64_t start = steadyNs();
    sendFile(std::move(socket), from);
    std::printf("plain-send startNs=%lld\n", static_cast<long long>(start));
    return 0;
}

// The same exchange as the program's: the bytes of one chat message
// ("[MESSAGE] guest:..."), one write with TCP_NODELAY at both ends, and the peer
// waiting until its end is readable (as an event loop does) and reading the
// message whole before the next is written. Both ends are in one thread, as the
// program's two windows are.
int latency(int count) {
    std::uint16_t port = 0;
    Fd listener = listenLoopback(port);
    Fd a = connectLoopback(port);
    Fd b(::accept(listener.get(), nullptr, nullptr));
    if (b.get() < 0)
        die("accept");
    setNoDelay(a.get());
    setNoDelay(b.get());
    std::vector<double> micros;
    micros.reserve(std::size_t(count));
    std::array<char, 4096> buffer{};
    for (int i = 0; i < count; ++i) {
        char message[64];
        const int size =
            std::snprintf(message, sizeof message, "[MESSAGE] guest:latency probe %06d", i);
        const std::int64_t t0 = steadyNs();
        writeAll(a.get(), message, std::size_t(size));
        int got = 0;
        while (got < size) {
            pollfd readable{b.get(), POLLIN, 0};
            if (::poll(&readable, 1, -1) != 1)
                die("poll");
            const ssize_t n = ::read(b.get(), buffer.data(), buffer.size());
            if (n <= 0)
                die("read");
            got += int(n);
        }
        micros.push_back(double(steadyNs() - t0) / 1e3);
    }
    std::sort(micros.begin(), micros.end());
    const auto at = [&](double q) {
        return micros[std::size_t(q * double(micros.size() - 1))];
    };
    std::printf("plain messages=%d medianUs=%.1f p99Us=%.1f\n", count, at(0.5), at(0.99));
    return 0;
}

int silent(double seconds) {
    std::uint16_t port = 0;
    Fd listener = listenLoopback(port);
    std::printf("port=%u\n", unsigned(port));
    std::fflush(stdout);
    const std::int64_t end = steadyNs() + std::int64_t(seconds * 1e9);
    pollfd waiting{listener.get(), POLLIN, 0};
    if (::poll(&waiting, 1, int(seconds * 1000)) <= 0)
        return 1;
    Fd peer(::accept(listener.get(), nullptr, nullptr));
    std::array<char, 4096> buffer{};
    for (;;) {
        const std::int64_t left = (end - steadyNs()) / 1000000;
        if (left <= 0)
            return 0;
        pollfd reading{peer.get(), POLLIN, 0};
        if (::poll(&reading, 1, int(left)) <= 0)
            continue;
        if (::read(peer.get(), buffer.data(), buffer.size()) <= 0)
            return 0; // the peer has gone
    }
}

// Starts the program runs + 1 times (the first warms the caches and is not
// counted) and takes, for each run, the time from just before the start to the
// "shown=<ns>" line the program prints.
int launch(int runs, char** command) {
    std::vector<double> millis;
    for (int run = 0; run <= runs; ++run) {
        int fds[2];
        if (::pipe(fds) != 0)
            die("pipe");
        const std::int64_t t0 = steadyNs();
        const pid_t child = ::fork();
        if (child < 0)
            die("fork");
        if (child == 0) {
            ::dup2(fds[1], STDOUT_FILENO);
            ::close(fds[0]);
            ::close(fds[1]);
            ::execv(command[0], command);
            _exit(127);
        }
        ::close(fds[1]);
        std::string output;
        char chunk[512];
        ssize_t n;
        while ((n = ::read(fds[0], chunk, sizeof chunk)) > 0)
            output.append(chunk, std::size_t(n));
        ::close(fds[0]);
        int status = 0;
        ::waitpid(child, &status, 0);
        const std::size_t at = output.find("shown=");
        if (!WIFEXITED(status) || WEXITSTATUS(status) != 0 || at == std::string::npos) {
            std::fprintf(stderr, "korvel_bench_plain: %s did not show its window\n", command[0]);
            return 1;
        }
        const std::int64_t shown = std::strtoll(output.c_str() + at + 6, nullptr, 10);
        if (run > 0)
            millis.push_back(double(shown - t0) / 1e6);
    }
    std::sort(millis.begin(), millis.end());
    const double median = millis.size() % 2 == 1
                              ? millis[millis.size() / 2]
                              : (millis[millis.size() / 2 - 1] + millis[millis.size() / 2]) / 2;
    std::printf("launch runs=%d medianMs=%.1f minMs=%.1f maxMs=%.1f\n", runs, median,
                millis.front(), millis.back());
    return 0;
}

} // namespace

int main(int argc, char* argv[]) {
    const std::string mode = argc > 1 ? argv[1] : "";
    if (mode == "fill" && argc == 4)
        return fill(argv[2], std::atoll(argv[3]));
    if (mode == "transfer" && (argc == 4 || argc == 5))
        return transfer(argv[2], argv[3], argc == 5 ? argv[4] : "64k");
    if (mode == "receive" && argc == 4)
        return receiveHalf(argv[2], argv[3]);
    if (mode == "send" && argc == 5)
        return sendHalf(argv[2], argv[3], argv[4]);
    if (mode == "latency" && argc == 3)
        return latency(std::max(1, std::atoi(argv[2])));
    if (mode == "silent" && argc == 3)
        return silent(std::atof(argv[2]));
    if (mode == "launch" && argc >= 4)
        return launch(std::max(1, std::atoi(argv[2])), argv + 3);
    std::fprintf(stderr,
                 "usage: %s fill <path> <bytes> | transfer <from> <to> [64k|1m|splice] | receive "
                 "<port> <to> |"
                 " send <address> <port> <from> | latency <count> | silent <seconds> | launch "
                 "<runs> <program> [args...]\n",
                 argv[0]);
    return 2;
}
