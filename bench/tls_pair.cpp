// The limit an encrypted transfer is measured against: a bare OpenSSL pair,
// nothing of Qt and nothing of the program.
//
//   korvel_bench_tls transfer <from> <to>
//
// Copies a file over a loopback TCP pair inside TLS 1.3 with the cipher the
// program's sessions use (TLS_AES_256_GCM_SHA384): one thread per side, the
// sender reading the file and writing it with SSL_write in 1 MiB calls, the
// receiver reading with SSL_read (256 KiB read-ahead) into a 1 MiB buffer and
// writing it to the file. Both ends present a throw-away self-signed
// certificate, made at start. It prints one line: the bytes, the cipher, and
// MB/s from the handshake done to the copy closed.

#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

namespace {

// Passed to SSL_write and SSL_read as an int length, so it must stay within int's range.
constexpr int kPiece = 1024 * 1024;
constexpr std::size_t kReadAhead = 256 * 1024;
constexpr const char* kCipher = "TLS_AES_256_GCM_SHA384";

// Ends the whole process from whichever thread calls it, so callers clean up nothing. OpenSSL
// keeps its failures in a queue of its own per thread, hence the second print.
[[noreturn]] void die(const char* what) {
    std::fprintf(stderr, "korvel_bench_tls: %s: %s\n", what, std::strerror(errno));
    ERR_print_errors_fp(stderr);
    std::exit(1);
}

std::int64_t steadyNs() {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

// A fresh P-256 key and a self-signed certificate for it, valid for a day.
struct Credentials {
    // Both pointers are owned here but not released by a destructor: a copy shares them, and
    // freeCredentials must run once.
    EVP_PKEY* key = nullptr;
    X509* certificate = nullptr;
};

void freeCredentials(const Credentials& credentials) {
    X509_free(credentials.certificate);
    EVP_PKEY_free(credentials.key);
}

Credentials makeCredentials() {
    Credentials made;
    made.key = EVP_EC_gen("P-256");
    made.certificate = X509_new();
    if (!made.key || !made.certificate)
        die("cannot make a key");
    // The field counts from zero, so 2 means X.509 version 3.
    X509_set_version(made.certificate, 2);
    ASN1_INTEGER_set(X509_get_serialNumber(made.certificate), 1);
    X509_gmtime_adj(X509_getm_notBefore(made.certificate), 0);
    X509_gmtime_adj(X509_getm_notAfter(made.certificate), 24 * 3600);
    X509_set_pubkey(made.certificate, made.key);
    // This points into the certificate, which keeps ownership: the entry added below changes the
    // subject in place, and the name must not be freed.
    X509_NAME* name = X509_get_subject_name(made.certificate);
    X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC,
                               reinterpret_cast<const unsigned char*>("bench"), -1, -1, 0);
    X509_set_issuer_name(made.certificate, name);
    // The signature covers the fields set above, so signing has to come last.
    if (X509_sign(made.certificate, made.key, EVP_sha256()) == 0)
        die("cannot sign the certificate");
    return made;
}

// Both ends check that the peer presented a certificate and take it as it
// is, as the program does before its own key check.
int acceptAny(int, X509_STORE_CTX*) {
    // 1 lets the handshake go on whatever OpenSSL's own check found; a self-signed certificate
    // would otherwise end it.
    return 1;
}

// The context takes its own references to the certificate and key, so both sides can build one
// from the same credentials and free it independently.
SSL_CTX* makeContext(bool server, const Credentials& credentials) {
    SSL_CTX* context = SSL_CTX_new(server ? TLS_server_method() : TLS_client_method());
    if (!context)
        die("SSL_CTX_new");
    // SSL_CTX_set_ciphersuites governs TLS 1.3 only; with this floor, kCipher is the one suite
    // that can be agreed.
    SSL_CTX_set_min_proto_version(context, TLS1_3_VERSION);
    if (SSL_CTX_set_ciphersuites(context, kCipher) != 1 ||
        SSL_CTX_use_certificate(context, credentials.certificate) != 1 ||
        SSL_CTX_use_PrivateKey(context, credentials.key) != 1)
        die("cannot set up TLS");
    // On the server this also requests the client's certificate and fails the handshake without
    // one; the second flag has no effect on a client.
    SSL_CTX_set_verify(context, SSL_VERIFY_PEER | SSL_VERIFY_FAIL_IF_NO_PEER_CERT, acceptAny);
    SSL_CTX_set_read_ahead(context, 1);
    // A record carries at most 16 KiB of data, so one socket read can bring in about fifteen full
    // ones.
    SSL_CTX_set_default_read_buffer_len(context, kReadAhead);
    // With partial writes on, SSL_write may return after a single record, so its callers must
    // loop.
    SSL_CTX_set_mode(context, SSL_MODE_ENABLE_PARTIAL_WRITE | SSL_MODE_RELEASE_BUFFERS);
    return context;
}

// Handles short writes and interrupted calls. A size of 0 writes nothing, which receiveSide's last
// call relies on.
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

// Filled by the receiving thread and read by transfer() only after the join, so it needs no lock.
struct Outcome {
    std::int64_t bytes = 0;
    std::int64_t handshakeNs = 0;
    std::int64_t doneNs = 0;
    std::string cipher;
};

void sendSide(int socket, const char* from, const Credentials& credentials) {
    const int file = ::open(from, O_RDONLY | O_CLOEXEC);
    if (file < 0)
        die("open the file to send");
    SSL_CTX* context = makeContext(false, credentials);
    SSL* ssl = SSL_new(context);
    SSL_set_fd(ssl, socket);
    if (SSL_connect(ssl) != 1)
        die("the client's handshake");
    std::vector<char> buffer(kPiece);
    for (;;) {
        const ssize_t got = ::read(file, buffer.data(), buffer.size());
        if (got < 0)
            die("read the file");
        if (got == 0)
            break;
        int at = 0;
        while (at < got) {
            // If 1048576 bytes were read and 16384 go out, at becomes 16384 and the next call
            // offers the remaining 1032192.
            const int n = SSL_write(ssl, buffer.data() + at, int(got) - at);
            if (n <= 0)
                die("SSL_write");
            at += n;
        }
    }
    // Sends the close_notify that receiveSide takes as the end of the file; without it the
    // receiver would die in SSL_read.
    SSL_shutdown(ssl);
    ::close(file);
    SSL_free(ssl);
    SSL_CTX_free(context);
    ::shutdown(socket, SHUT_WR);
}

void receiveSide(int socket, const char* to, const Credentials& credentials, Outcome* outcome) {
    const int file = ::open(to, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (file < 0)
        die("open the copy");
    SSL_CTX* context = makeContext(true, credentials);
    SSL* ssl = SSL_new(context);
    SSL_set_fd(ssl, socket);
    if (SSL_accept(ssl) != 1)
        die("the server's handshake");
    outcome->handshakeNs = steadyNs();
    outcome->cipher = SSL_CIPHER_get_name(SSL_get_current_cipher(ssl));
    std::vector<char> buffer(kPiece);
    std::size_t held = 0;
    for (;;) {
        // held is below the buffer's size here, since a full buffer is written out and reset, so
        // the length asked for is never 0.
        const int n = SSL_read(ssl, buffer.data() + held, int(buffer.size() - held));
        if (n <= 0) {
            const int why = SSL_get_error(ssl, n);
            // Only the peer's close_notify counts as the end; a connection that merely breaks off
            // is an error, not a shorter file.
            if (why == SSL_ERROR_ZERO_RETURN)
                break;
            die("SSL_read");
        }
        held += std::size_t(n);
        outcome->bytes += n;
        if (held == buffer.size()) {
            writeAll(file, buffer.data(), held);
            held = 0;
        }
    }
    // Writes the tail: a file of 2.5 MiB leaves 512 KiB here after two full buffers.
    writeAll(file, buffer.data(), held);
    if (::close(file) != 0)
        die("close the copy");
    outcome->doneNs = steadyNs();
    SSL_free(ssl);
    SSL_CTX_free(context);
}

int transfer(const char* from, const char* to) {
    const Credentials credentials = makeCredentials();
    const int listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    // The port stays 0, so the system picks a free one; getsockname then puts it into address for
    // the connect below.
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    if (listener < 0 || ::bind(listener, reinterpret_cast<sockaddr*>(&address), length) != 0 ||
        ::listen(listener, 1) != 0 ||
        ::getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length) != 0)
        die("listen");
    const int client = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    // One thread can connect before it accepts, because the kernel completes the connection in the
    // listener's backlog.
    if (client < 0 || ::connect(client, reinterpret_cast<sockaddr*>(&address), length) != 0)
        die("connect");
    const int server = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
    if (server < 0)
        die("accept");
    ::close(listener);
    // Turns off Nagle's algorithm on both ends, so small segments are not held back for an
    // acknowledgement.
    const int on = 1;
    ::setsockopt(client, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
    ::setsockopt(server, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
    Outcome outcome;
    // Must start before sendSide, as each handshake blocks until the other side answers. The
    // credentials and outcome are passed by reference and outlive the join.
    std::thread receiver(receiveSide, server, to, std::cref(credentials), &outcome);
    sendSide(client, from, credentials);
    receiver.join();
    ::close(client);
    ::close(server);
    freeCredentials(credentials);
    // Megabytes are decimal: 1000000000 bytes in 0.5 seconds print as 2000.0.
    const double seconds = double(outcome.doneNs - outcome.handshakeNs) / 1e9;
    std::printf("bytes=%lld cipher=%s MBps=%.1f\n", static_cast<long long>(outcome.bytes),
                outcome.cipher.c_str(), double(outcome.bytes) / seconds / 1e6);
    return 0;
}

} // namespace

int main(int argc, char* argv[]) {
    if (argc == 4 && std::string(argv[1]) == "transfer")
        return transfer(argv[2], argv[3]);
    std::fprintf(stderr, "usage: korvel_bench_tls transfer <from> <to>\n");
    return 2;
}
