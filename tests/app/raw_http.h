// A client that writes requests byte for byte on plain sockets and reads the replies as they
// come, so that a test sees exactly what a client does; and a server run on a thread.
#ifndef VORDA_TESTS_APP_RAW_HTTP_H
#define VORDA_TESTS_APP_RAW_HTTP_H

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <map>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "http.h"

using namespace std::chrono_literals;

namespace rawhttp {

class Running {
public:
    explicit Running(const http::Router &router) : server_(&router) {
        EXPECT_EQ(server_.Listen("127.0.0.1", 0), "");
        thread_ = std::thread([this] { server_.Serve(); });
    }
    ~Running() {
        server_.Stop();
        thread_.join();
    }
    int port() const { return server_.Port(); }

private:
    http::Server server_;
    std::thread thread_;
};

// A receive window of `receiveBuffer` bytes (0: the system's) keeps a large reply in flight while
// the client does not read.
inline int Connect(int port, int receiveBuffer = 0) {
    int s = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (receiveBuffer > 0) setsockopt(s, SOL_SOCKET, SO_RCVBUF, &receiveBuffer, sizeof receiveBuffer);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<uint16_t>(port));
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (connect(s, reinterpret_cast<sockaddr *>(&a), sizeof a) != 0) {
        close(s);
        return -1;
    }
    return s;
}

inline void Send(int s, const std::string &data) {
    std::size_t done = 0;
    while (done < data.size()) {
        ssize_t n = send(s, data.data() + done, data.size() - done, MSG_NOSIGNAL);
        if (n <= 0) return;
        done += static_cast<std::size_t>(n);
    }
}

// Everything the server sends until it closes the connection (or nothing comes for a while).
inline std::string ReadAll(int s, std::chrono::milliseconds quiet = 20s) {
    std::string out;
    char buf[65536];
    for (;;) {
        pollfd p{s, POLLIN, 0};
        if (poll(&p, 1, static_cast<int>(quiet.count())) <= 0) break;
        ssize_t n = recv(s, buf, sizeof buf, 0);
        if (n <= 0) break;
        out.append(buf, static_cast<std::size_t>(n));
    }
    return out;
}

struct Reply {
    int status = 0;
    std::map<std::string, std::string> headers;  // names in lower case
    std::string body;
};

// Splits a stream of replies (each with a Content-Length) into its replies.
inline std::vector<Reply> Parse(std::string raw) {
    std::vector<Reply> out;
    while (!raw.empty()) {
        std::size_t end = raw.find("\r\n\r\n");
        if (end == std::string::npos) break;
        Reply r;
        std::istringstream head(raw.substr(0, end));
        std::string line;
        std::getline(head, line);
        if (line.rfind("HTTP/1.", 0) != 0) break;
        r.status = std::stoi(line.substr(9, 3));
        while (std::getline(head, line)) {
            if (!line.empty() && line.back() == '\r') line.pop_back();
            std::size_t colon = line.find(':');
            if (colon == std::string::npos) continue;
            std::string name = line.substr(0, colon);
            std::transform(name.begin(), name.end(), name.begin(), [](unsigned char c) { return std::tolower(c); });
            std::size_t v = line.find_first_not_of(' ', colon + 1);
            r.headers[name] = v == std::string::npos ? "" : line.substr(v);
        }
        std::size_t length = r.headers.count("content-length") ? std::stoul(r.headers["content-length"]) : 0;
        r.body = raw.substr(end + 4, length);
        raw.erase(0, std::min(raw.size(), end + 4 + length));
        out.push_back(r);
    }
    return out;
}

// Sends the bytes on a new connection and returns the replies until the server closes it.
inline std::vector<Reply> Exchange(int port, const std::string &request) {
    int s = Connect(port);
    if (s < 0) return {};
    Send(s, request);
    auto replies = Parse(ReadAll(s));
    close(s);
    return replies;
}

inline std::string Get(const std::string &path, const std::string &headers = "") {
    return "GET " + path + " HTTP/1.1\r\nHost: x\r\n" + headers + "Connection: close\r\n\r\n";
}

// Answers with the path, so that the order of replies shows.
inline http::Handler Echo() {
    return [](http::ResponseWriter &w, const http::Request &r) { w.SetContent(r.path, "text/plain"); };
}

#ifdef VORDA_STATIC_SERVER
// The test's static server as a process of its own, under an address-space limit when one is
// given: its process, the port it prints once it listens (0 when it could not start), and the
// read end of its standard output, which stays open so that the server never writes to a closed
// pipe.
struct ServerProcess {
    pid_t pid = -1;
    int port = 0;
    int output = -1;
};
inline ServerProcess StartStaticServer(rlim_t addressSpace = RLIM_INFINITY) {
    int out[2];
    if (pipe(out) != 0) return {};
    pid_t pid = fork();
    if (pid == 0) {
        close(out[0]);
        dup2(out[1], 1);
        if (addressSpace != RLIM_INFINITY) {
            rlimit as{addressSpace, addressSpace};
            setrlimit(RLIMIT_AS, &as);
        }
        execl(VORDA_STATIC_SERVER, VORDA_STATIC_SERVER, static_cast<char *>(nullptr));
        _exit(127);
    }
    close(out[1]);
    std::string portText;
    char c;
    while (read(out[0], &c, 1) == 1 && c != '\n') portText += c;
    if (pid < 0 || portText.empty()) return {pid, 0, out[0]};
    return {pid, std::stoi(portText), out[0]};
}
#endif

}  // namespace rawhttp

#endif
