#pragma once
// A loopback HTTPS server for client tests: a fresh self-signed certificate for 127.0.0.1
// (its PEM file is what the client is told to trust), one connection at a time, every
// request answered with what the responder makes of its path.
#include "support/loopback_listener.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace lumivane::test {

class FakeTlsServer {
  public:
    // The whole answer (status line, headers, body) for a request's path.
    using Responder = std::function<std::string(const std::string& path)>;

    // The certificate and context must exist before the thread starts, because serve() uses ctx_
    // for every connection.
    explicit FakeTlsServer(Responder responder) : responder_(std::move(responder)) {
        make_certificate();
        fd_ = listen_on_loopback(port_);
        thread_ = std::thread([this] { serve(); });
    }
    // Order matters: the thread is joined before ctx_ is freed, since a handshake may still be
    // using it. The folder holding cert.pem is removed last, and errors there are ignored.
    ~FakeTlsServer() {
        stop_ = true;
        thread_.join();
        close(fd_);
        SSL_CTX_free(ctx_);
        std::error_code ec;
        std::filesystem::remove_all(dir_, ec);
    }
    FakeTlsServer(const FakeTlsServer&) = delete;
    FakeTlsServer& operator=(const FakeTlsServer&) = delete;

    std::string base_url() const { return "https://127.0.0.1:" + std::to_string(port_); }
    // The certificate, to trust it.
    std::string ca_file() const { return (dir_ / "cert.pem").string(); }
    // A copy of every requested path in arrival order, taken under the lock.
    std::vector<std::string> paths() const {
        std::lock_guard lock(mutex_);
        return paths_;
    }

  private:
    void make_certificate() {
        std::string tmpl =
            (std::filesystem::temp_directory_path() / "lumivane-tls-XXXXXX").string();
        // mkdtemp replaces the XXXXXX in place, so afterwards tmpl holds the name of the folder it
        // created.
        if (!mkdtemp(tmpl.data()))
            throw std::runtime_error("no temporary folder");
        dir_ = tmpl;
        EVP_PKEY* key = EVP_EC_gen("P-256");
        X509* cert = X509_new();
        // A version value of 2 means an X.509 v3 certificate, which the extensions added below
        // need.
        X509_set_version(cert, 2);
        ASN1_INTEGER_set(X509_get_serialNumber(cert), 1);
        // Valid from one minute ago to one hour from now, so a small clock difference does not
        // reject it.
        X509_gmtime_adj(X509_getm_notBefore(cert), -60);
        X509_gmtime_adj(X509_getm_notAfter(cert), 3600);
        X509_set_pubkey(cert, key);
        X509_NAME* name = X509_get_subject_name(cert);
        X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC,
                                   reinterpret_cast<const unsigned char*>("127.0.0.1"), -1, -1, 0);
        // Issuer equals subject, which makes the certificate self-signed. CA:TRUE lets the client
        // use this same file as its trust root, and the IP subjectAltName lets it match a
        // connection to 127.0.0.1.
        X509_set_issuer_name(cert, name);
        X509V3_CTX v3;
        X509V3_set_ctx_nodb(&v3);
        // The certificate is both issuer and subject here, so the subject key identifier hash is
        // taken from its own key.
        X509V3_set_ctx(&v3, cert, cert, nullptr, nullptr, 0);
        for (auto [nid, value] : {std::pair{NID_subject_alt_name, "IP:127.0.0.1"},
                                  std::pair{NID_basic_constraints, "critical,CA:TRUE"},
                                  std::pair{NID_subject_key_identifier, "hash"}}) {
            X509_EXTENSION* ext = X509V3_EXT_conf_nid(nullptr, &v3, nid, value);
            X509_add_ext(cert, ext, -1);
            X509_EXTENSION_free(ext);
        }
        X509_sign(cert, key, EVP_sha256());
        // If the file cannot be opened, nothing is written and ca_file() names a file that does
        // not exist.
        if (FILE* f = std::fopen(ca_file().c_str(), "w")) {
            PEM_write_X509(f, cert);
            std::fclose(f);
        }
        ctx_ = SSL_CTX_new(TLS_server_method());
        SSL_CTX_use_certificate(ctx_, cert);
        SSL_CTX_use_PrivateKey(ctx_, key);
        X509_free(cert);
        EVP_PKEY_free(key);
    }

    void serve() {
        while (!stop_) {
            pollfd p{fd_, POLLIN, 0};
            if (poll(&p, 1, 50) <= 0)
                continue;
            int c = accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
            if (c < 0)
                continue;
            // A five-second receive timeout stops a client that connects but never sends from
            // blocking the thread, and with it the destructor's join, indefinitely.
            timeval limit{5, 0};
            setsockopt(c, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
            SSL* ssl = SSL_new(ctx_);
            SSL_set_fd(ssl, c);
            // A failed handshake, for example from a client that rejects the certificate, closes
            // the connection without logging a path.
            if (SSL_accept(ssl) == 1)
                handle(ssl);
            SSL_free(ssl);
            close(c);
        }
        // Clears OpenSSL errors left on this thread's queue by failed handshakes or reads.
        ERR_clear_error();
    }

    void handle(SSL* ssl) {
        std::string data;
        char buffer[16384];
        std::size_t head_end;
        // Reads up to the blank line that ends the head; any request body after it is left unread.
        while ((head_end = data.find("\r\n\r\n")) == std::string::npos) {
            int n = SSL_read(ssl, buffer, sizeof buffer);
            if (n <= 0)
                return;
            data.append(buffer, std::size_t(n));
        }
        // The body is not needed; the path is. "POST /path HTTP/1.1"
        auto sp1 = data.find(' ');
        auto sp2 = data.find(' ', sp1 + 1);
        // For "POST /v1/x HTTP/1.1", sp1 is 4 and sp2 is 10, so the path is "/v1/x".
        std::string path = data.substr(sp1 + 1, sp2 - sp1 - 1);
        {
            std::lock_guard lock(mutex_);
            paths_.push_back(path);
        }
        std::string out = responder_(path);
        // The reply goes out in a single write, and SSL_shutdown then sends close_notify so the
        // client sees where the reply ends.
        SSL_write(ssl, out.data(), int(out.size()));
        SSL_shutdown(ssl);
    }

    Responder responder_;
    std::filesystem::path dir_;
    SSL_CTX* ctx_ = nullptr;
    int fd_ = -1;
    int port_ = 0;
    std::atomic<bool> stop_{false};
    mutable std::mutex mutex_;
    std::vector<std::string> paths_;
    std::thread thread_;
};

} // namespace lumivane::test
