// Servers that are not what they seem, in the single-purpose program's process: a fake server
// on loopback that asks for the password in clear text, one that stops sending in the middle of
// a result, a real server frozen in the middle of a job, and definitions that list several
// hosts. The fake speaks just enough of the MySQL client/server protocol for a login and a few
// queries, and keeps every byte it receives, so a test can tell what a client gave away.

#include "ArrayDMLThreadUnit.h"
#include "DataModule.h"
#include "FaultSupport.h"
#include "GuiTest.h"
#include "MainUnit.h"
#include "ProgramStartUp.h"
#include "data/Connection.h"
#include "data/Errors.h"
#include "data/Manager.h"
#include "data/Query.h"
#include "rtl/StringList.h"
#include "support/ScopedEnv.h"
#include "support/StoppedProcess.h"
#include "support/TestServer.h"
#include "ui/Application.h"

#include <QTimer>

#include <gtest/gtest.h>

#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <pthread.h>
#include <sys/time.h>

#include <atomic>
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>

using namespace std::chrono_literals;
using rvtest::TestServer;

namespace {

const QString kSuccess = QStringLiteral("Записи успешно добавлены в таблицу");
// Distinctive enough that finding it in the bytes a server received cannot be chance.
const std::string kPassword = "Pw-9f3c71";

// The program's own start-up, once per test process, against the test run's server.
const auto* const kStartUp = rvgui::StartUp(Form1, DataModule1);

// ---- The fake server ---------------------------------------------------------------------

// Capabilities of the greeting: 4.1 protocol, the 20-byte scramble, login methods named by
// plugin, transactions and multiple results; no TLS.
constexpr uint32_t kClientFoundRows = 0x2, kClientLongFlag = 0x4, kClientConnectWithDb = 0x8,
                   kClientProtocol41 = 0x200, kClientTransactions = 0x2000,
                   kClientSecureConnection = 0x8000, kClientMultiStatements = 0x10000,
                   kClientMultiResults = 0x20000, kClientPluginAuth = 0x80000, kClientSsl = 0x800;
constexpr uint32_t kGreetingCaps = kClientFoundRows | kClientLongFlag | kClientConnectWithDb |
                                   kClientProtocol41 | kClientTransactions |
                                   kClientSecureConnection | kClientMultiStatements |
                                   kClientMultiResults | kClientPluginAuth;

void Put2(std::string& s, uint32_t v) {
    s += static_cast<char>(v & 0xff);
    s += static_cast<char>((v >> 8) & 0xff);
}
void Put4(std::string& s, uint32_t v) {
    Put2(s, v & 0xffff);
    Put2(s, v >> 16);
}
void PutLenStr(std::string& s, const std::string& v) {
    s += static_cast<char>(v.size());   // short strings only
    s += v;
}

// A certificate of the fake's own for 127.0.0.1 (self-signed, so it is its own CA): a client
// given it as SSLCA verifies the fake; one that is not given it cannot.
class TlsIdentity {
public:
    TlsIdentity() {
        EVP_PKEY* key = EVP_EC_gen("P-256");
        X509* cert = X509_new();
        if (key == nullptr || cert == nullptr) throw std::runtime_error("no key or certificate");
        X509_set_version(cert, 2);
        ASN1_INTEGER_set(X509_get_serialNumber(cert), 1);
        X509_gmtime_adj(X509_getm_notBefore(cert), -3600);
        X509_gmtime_adj(X509_getm_notAfter(cert), 86400);
        X509_set_pubkey(cert, key);
        X509_NAME* name = X509_get_subject_name(cert);
        X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC,
                                   reinterpret_cast<const unsigned char*>("127.0.0.1"), -1, -1, 0);
        X509_set_issuer_name(cert, name);
        X509V3_CTX v3;
        X509V3_set_ctx_nodb(&v3);
        X509V3_set_ctx(&v3, cert, cert, nullptr, nullptr, 0);
        for (const auto& [nid, value] :
             {std::pair{NID_subject_alt_name, "IP:127.0.0.1,DNS:localhost"},
              std::pair{NID_basic_constraints, "critical,CA:TRUE"}}) {
            X509_EXTENSION* ext = X509V3_EXT_conf_nid(nullptr, &v3, nid, value);
            X509_add_ext(cert, ext, -1);
            X509_EXTENSION_free(ext);
        }
        X509_sign(cert, key, EVP_sha256());
        caFile_ = dir_.path() + "/fake-ca.pem";
        FILE* f = std::fopen(caFile_.c_str(), "w");
        if (f == nullptr || PEM_write_X509(f, cert) != 1) throw std::runtime_error("cannot write");
        std::fclose(f);
        ctx_ = SSL_CTX_new(TLS_server_method());
        if (ctx_ == nullptr || SSL_CTX_use_certificate(ctx_, cert) != 1 ||
            SSL_CTX_use_PrivateKey(ctx_, key) != 1)
            throw std::runtime_error("no TLS context");
        X509_free(cert);
        EVP_PKEY_free(key);
    }
    ~TlsIdentity() { SSL_CTX_free(ctx_); }
    TlsIdentity(const TlsIdentity&) = delete;
    TlsIdentity& operator=(const TlsIdentity&) = delete;

    SSL_CTX* context() const { return ctx_; }
    /// The certificate as PEM, for SSLCA=.
    const std::string& caFile() const { return caFile_; }

private:
    rvfault::TempDir dir_;
    std::string caFile_;
    SSL_CTX* ctx_ = nullptr;
};

class FakeServer {
public:
    enum class Login {
        ClearTextInGreeting,   // the greeting names mysql_clear_password
        SwitchToClearText,     // mysql_native_password, then an auth switch to clear text
        AcceptAny,             // mysql_native_password, and any answer is taken
        SwitchToPlugin,   // an auth switch to `plugin`; an answer holding the password is taken
    };

    /// `gridRows`: rows sent for a query with ORDER BY before the server goes silent. With `tls`
    /// the fake offers TLS, which a client may take before it logs in.
    explicit FakeServer(Login login, int gridRows = 60, std::string plugin = {},
                        SSL_CTX* tls = nullptr)
        : login_(login), gridRows_(gridRows), plugin_(std::move(plugin)), tls_(tls) {
        listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (listener_ < 0) throw std::runtime_error("socket failed");
        int one = 1;
        ::setsockopt(listener_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        addr.sin_port = 0;
        socklen_t len = sizeof addr;
        if (::bind(listener_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
            ::listen(listener_, 8) != 0 ||
            ::getsockname(listener_, reinterpret_cast<sockaddr*>(&addr), &len) != 0)
            throw std::runtime_error("bind/listen failed");
        port_ = ntohs(addr.sin_port);
        thread_ = std::thread([this] { Serve(); });
    }
    ~FakeServer() {
        stop_ = true;
        thread_.join();
        ::close(listener_);
    }
    FakeServer(const FakeServer&) = delete;
    FakeServer& operator=(const FakeServer&) = delete;

    int port() const { return port_; }
    /// Every byte the clients sent, all connections together.
    std::string received() const {
        std::lock_guard lock(mutex_);
        return received_;
    }
    int connections() const { return connections_; }
    /// True once a connection was sent the grid's rows and the server went silent.
    bool hanging() const { return hanging_; }

    /// A definition file whose MyConnDefName points here; `more`: further lines.
    std::string definition(const std::string& more = {}) const {
        return "[MyConnDefName]\nDriverID=MySQL23\nServer=127.0.0.1\nPort=" +
               std::to_string(port_) +
               "\nDatabase=tolvin_db\nUser_Name=root\nPassword=" + kPassword + "\n" + more;
    }
    /// True once a client took the TLS offered.
    bool tookTls() const { return tookTls_; }

private:
    // Waits for `fd` to be readable; false when the server stops or `limit` passes.
    bool Readable(int fd, std::chrono::milliseconds limit) {
        if (ssl_ != nullptr && SSL_pending(ssl_) > 0) return true;
        const auto end = std::chrono::steady_clock::now() + limit;
        while (!stop_ && std::chrono::steady_clock::now() < end) {
            pollfd p{fd, POLLIN, 0};
            if (::poll(&p, 1, 50) > 0) return true;
        }
        return false;
    }

    // Reads exactly n bytes into out (and into the record); false on end or error.
    bool ReadN(int fd, size_t n, std::string& out) {
        while (out.size() < n) {
            if (!Readable(fd, 20s)) return false;
            char buf[65536];
            const size_t want = std::min(sizeof buf, n - out.size());
            const ssize_t got = ssl_ != nullptr ? SSL_read(ssl_, buf, static_cast<int>(want))
                                                : ::recv(fd, buf, want, 0);
            if (got <= 0) return false;
            out.append(buf, static_cast<size_t>(got));
            std::lock_guard lock(mutex_);
            received_.append(buf, static_cast<size_t>(got));
        }
        return true;
    }

    // One packet's payload; sets seq_ to the packet's sequence number.
    std::optional<std::string> ReadPacket(int fd) {
        std::string head;
        if (!ReadN(fd, 4, head)) return std::nullopt;
        const size_t len = static_cast<unsigned char>(head[0]) |
                           static_cast<size_t>(static_cast<unsigned char>(head[1])) << 8 |
                           static_cast<size_t>(static_cast<unsigned char>(head[2])) << 16;
        seq_ = static_cast<unsigned char>(head[3]);
        std::string body;
        if (!ReadN(fd, len, body)) return std::nullopt;
        return body;
    }

    void Send(int fd, const std::string& payload) {
        std::string p;
        p += static_cast<char>(payload.size() & 0xff);
        p += static_cast<char>((payload.size() >> 8) & 0xff);
        p += static_cast<char>((payload.size() >> 16) & 0xff);
        p += static_cast<char>(++seq_);
        p += payload;
        size_t sent = 0;
        while (sent < p.size()) {
            const ssize_t n =
                ssl_ != nullptr
                    ? SSL_write(ssl_, p.data() + sent, static_cast<int>(p.size() - sent))
                    : ::send(fd, p.data() + sent, p.size() - sent, MSG_NOSIGNAL);
            if (n <= 0) return;
            sent += static_cast<size_t>(n);
        }
    }

    void SendOk(int fd) {
        std::string ok(3, '\0');   // header, affected rows, last insert id
        Put2(ok, 0x0002);          // autocommit
        Put2(ok, 0);               // warnings
        Send(fd, ok);
    }

    void SendError(int fd, uint32_t code, const char* state, const std::string& text) {
        std::string e("\xff");
        Put2(e, code);
        e += '#';
        e += state;
        e += text;
        Send(fd, e);
    }

    void SendEof(int fd) {
        std::string e("\xfe");
        Put2(e, 0);
        Put2(e, 0x0002);
        Send(fd, e);
    }

    void SendColumn(int fd, const std::string& name) {
        std::string c;
        PutLenStr(c, "def");
        PutLenStr(c, "tolvin_db");
        PutLenStr(c, "users");
        PutLenStr(c, "users");
        PutLenStr(c, name);
        PutLenStr(c, name);
        c += '\x0c';
        Put2(c, 45);    // utf8mb4_general_ci
        Put4(c, 180);   // display length
        c += '\xfd';    // VAR_STRING
        Put2(c, 0);     // flags: no key, nullable
        c += '\0';      // decimals
        Put2(c, 0);
        Send(fd, c);
    }

    // Column count, definitions and the end of them; rows follow.
    void SendResultHead(int fd, const std::vector<std::string>& names) {
        Send(fd, std::string(1, static_cast<char>(names.size())));
        for (const auto& n : names)
            SendColumn(fd, n);
        SendEof(fd);
    }

    void SendRow(int fd, const std::vector<std::string>& values) {
        std::string r;
        for (const auto& v : values)
            PutLenStr(r, v);
        Send(fd, r);
    }

    void Greet(int fd) {
        const std::string scramble = "abcdefghijklmnopqrst";   // 20 bytes
        std::string g("\x0a");
        g += "5.5.5-10.11.99-MariaDB-fake";
        g += '\0';
        Put4(g, static_cast<uint32_t>(connections_));
        g += scramble.substr(0, 8);
        g += '\0';
        const uint32_t caps = kGreetingCaps | (tls_ != nullptr ? kClientSsl : 0);
        Put2(g, caps & 0xffff);
        g += static_cast<char>(45);
        Put2(g, 0x0002);
        Put2(g, caps >> 16);
        g += static_cast<char>(21);
        g += std::string(10, '\0');
        g += scramble.substr(8);
        g += '\0';
        g +=
            login_ == Login::ClearTextInGreeting ? "mysql_clear_password" : "mysql_native_password";
        g += '\0';
        seq_ = 255;   // the greeting is packet 0
        Send(fd, g);
    }

    // False when the client is to be turned away.
    bool LogIn(int fd) {
        Greet(fd);
        const auto first = ReadPacket(fd);
        if (!first) return false;   // the client gave up on the greeting
        // A request for TLS is the first 32 bytes of a login, with the TLS flag.
        if (tls_ != nullptr && first->size() == 32 &&
            (static_cast<unsigned char>((*first)[1]) & (kClientSsl >> 8)) != 0) {
            timeval limit{20, 0};   // a handshake never completed must not hold the fake
            ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
            ssl_ = SSL_new(tls_);
            SSL_set_fd(ssl_, fd);
            if (SSL_accept(ssl_) != 1) return false;
            tookTls_ = true;
            if (!ReadPacket(fd)) return false;   // the login, encrypted
        }
        if (login_ == Login::SwitchToPlugin) {
            std::string sw("\xfe");
            sw += plugin_;
            sw += '\0';
            if (plugin_ == "dialog") sw += "\x04Password: ";   // one question, for the password
            Send(fd, sw);
            const auto answer = ReadPacket(fd);
            if (!answer) return false;
            if (answer->find(kPassword) != std::string::npos) {
                SendOk(fd);
                return true;
            }
            SendError(fd, 1045, "28000", "Access denied for user 'root'@'localhost'");
            return false;
        }
        if (login_ == Login::AcceptAny) {
            SendOk(fd);
            return true;
        }
        if (login_ == Login::SwitchToClearText) {
            std::string sw("\xfe");
            sw += "mysql_clear_password";
            sw += '\0';
            Send(fd, sw);
            if (!ReadPacket(fd)) return false;
        }
        SendError(fd, 1045, "28000", "Access denied for user 'root'@'localhost'");
        return false;
    }

    void Serve() {
        // Writing over TLS to a client that went away must fail, not end the test process.
        sigset_t pipe;
        sigemptyset(&pipe);
        sigaddset(&pipe, SIGPIPE);
        pthread_sigmask(SIG_BLOCK, &pipe, nullptr);
        while (!stop_) {
            if (!Readable(listener_, 1h)) continue;
            const int fd = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
            if (fd < 0) continue;
            ++connections_;
            if (LogIn(fd)) Commands(fd);
            if (ssl_ != nullptr) SSL_free(ssl_);
            ssl_ = nullptr;
            ::close(fd);
        }
    }

    void Commands(int fd) {
        while (const auto packet = ReadPacket(fd)) {
            if (packet->empty()) return;
            seq_ = 0;   // every command starts a new sequence
            const char command = (*packet)[0];
            const std::string sql = packet->substr(1);
            if (command == 0x01)   // COM_QUIT
                return;
            if (command == 0x0e) {   // COM_PING
                SendOk(fd);
                continue;
            }
            if (command != 0x03) {   // not COM_QUERY
                SendError(fd, 1047, "08S01", "Unknown command");
                continue;
            }
            if (sql.find("@@max_allowed_packet") != std::string::npos) {
                SendResultHead(fd, {"@@max_allowed_packet"});
                SendRow(fd, {"16777216"});
                SendEof(fd);
            } else if (sql.find("@@wsrep_on") != std::string::npos) {
                SendError(fd, 1193, "HY000", "Unknown system variable 'wsrep_on'");
            } else if (sql.find("order by") != std::string::npos) {
                SendResultHead(fd, {"Name", "Family"});
                for (int i = 1; i <= gridRows_; ++i)
                    SendRow(fd, {"n" + std::to_string(i), "f" + std::to_string(i)});
                // Silence: no more rows and no end of the result, until the client goes.
                hanging_ = true;
                std::string rest;
                ReadN(fd, 1, rest);
                return;
            } else if (sql.rfind("SELECT", 0) == 0 || sql.rfind("select", 0) == 0 ||
                       sql.rfind("SHOW", 0) == 0) {
                SendError(fd, 1146, "42S02", "Not known here");
            } else {
                SendOk(fd);
            }
        }
    }

    const Login login_;
    const int gridRows_;
    const std::string plugin_;
    SSL_CTX* const tls_;
    SSL* ssl_ = nullptr;   // the connection being served, once it took TLS
    std::atomic<bool> tookTls_{false};
    int listener_ = -1;
    int port_ = 0;
    unsigned char seq_ = 0;
    std::atomic<bool> stop_{false};
    std::atomic<int> connections_{0};
    std::atomic<bool> hanging_{false};
    mutable std::mutex mutex_;
    std::string received_;
    std::thread thread_;
};

// ---- The program pointed at another definition ----------------------------------------------

// For its lifetime the process-wide manager reads its definitions from a file holding `text`
// (so the program's MyConnDefName is the one written there); afterwards from the test run's
// file again.
class ProgramDefinition {
public:
    explicit ProgramDefinition(const std::string& text)
        : env_("FDCONNECTIONDEFS", dir_.write("FDConnectionDefs.ini", text)) {
        FDManager().ResetForTesting();
    }
    ~ProgramDefinition() {
        env_.set(env_.saved());
        FDManager().ResetForTesting();
    }
    ProgramDefinition(const ProgramDefinition&) = delete;
    ProgramDefinition& operator=(const ProgramDefinition&) = delete;

private:
    rvfault::TempDir dir_;
    rvtest::ScopedEnv env_;
};

bool NoWorker() {
    return TThread::RunningCount() == 0;
}

// Runs one "Connect and Add Records" job of `rows` rows through the window, from a clear label.
void StartJob(int rows) {
    Form1->myLabel->SetCaption(QString());
    rvgui::answerNextPrompt(QString::number(rows));
    rvgui::clickButton(Form1->AddRecords);
}

// ---- A server that asks for the password in clear text ---------------------------------------

TEST(FakeServer, AskingForTheClearTextPasswordGetsNothingAndEveryOpenAndJobFails) {
    struct Case {
        const char* name;
        FakeServer::Login login;
        bool answersGreeting;   // the client answers the greeting (with a scramble, no password)
    };
    const Case cases[] = {
        {"clear text named in the greeting", FakeServer::Login::ClearTextInGreeting, false},
        {"an auth switch to clear text", FakeServer::Login::SwitchToClearText, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        FakeServer fake(c.login);
        ProgramDefinition def(fake.definition());

        // The data layer's own connection, as the grids and workers open theirs.
        TFDConnection conn;
        conn.ConnectionDefName = "MyConnDefName";
        std::string refusal;
        try {
            conn.Open();
        } catch (const std::exception& e) {
            refusal = e.what();
        }
        EXPECT_FALSE(refusal.empty()) << "a connection opened on a server asking for clear text";
        SCOPED_TRACE("refused with: " + refusal);
        EXPECT_EQ(refusal.find(kPassword), std::string::npos);
        EXPECT_FALSE(conn.Connected());

        // A job through the window: it fails quietly, as failures do.
        auto box = rvgui::watchNextMessageBox();
        StartJob(5);
        ASSERT_TRUE(rvgui::waitUntil(NoWorker, 60s));
        rvgui::settle();
        EXPECT_FALSE(box.wait(0ms).has_value());
        EXPECT_EQ(Form1->myLabel->text(), QString());

        EXPECT_GE(fake.connections(), 2) << "the fake was not reached: nothing was tested";
        const std::string got = fake.received();
        EXPECT_EQ(got.find(kPassword), std::string::npos) << "the password went to the fake";
        if (c.answersGreeting) {
            EXPECT_NE(got.find("root"), std::string::npos) << "no login reached the fake";
        }
    }
}

// The login methods that hand the server the password as it is (clear text; PAM's dialog)
// are taken only over TLS whose certificate the client verified: over plain TCP or unverified
// TLS whoever answers would read it. GSSAPI puts no password on the wire and is taken always
// (here the client has no GSSAPI library, so the login ends there, but not refused as a
// method). Before, PAM was refused even over verified TLS and GSSAPI always.
TEST(FakeServer, ALoginMethodThatShowsThePasswordIsTakenOnlyOverVerifiedTls) {
    const TlsIdentity identity;
    enum class Tls { None, Unverified, Verified };
    struct Case {
        const char* plugin;
        Tls tls;
        bool opens;   // false: refused by the client
    };
    const Case cases[] = {
        {"mysql_clear_password", Tls::None, false},
        {"mysql_clear_password", Tls::Unverified, false},
        {"mysql_clear_password", Tls::Verified, true},
        {"dialog", Tls::None, false},
        {"dialog", Tls::Unverified, false},
        {"dialog", Tls::Verified, true},
        {"auth_gssapi_client", Tls::None, false},
        {"auth_gssapi_client", Tls::Unverified, false},
        {"auth_gssapi_client", Tls::Verified, false},
    };
    constexpr unsigned kMethodNotAllowed = 5010;   // CR_PLUGIN_NOT_ALLOWED
    for (const auto& c : cases) {
        const char* tlsName[] = {"no TLS", "unverified TLS", "verified TLS"};
        SCOPED_TRACE(std::string(c.plugin) + " over " + tlsName[static_cast<int>(c.tls)]);
        FakeServer fake(FakeServer::Login::SwitchToPlugin, 60, c.plugin, identity.context());
        const std::string tls = c.tls == Tls::None ? ""
                                : c.tls == Tls::Unverified
                                    ? "SSLMode=required\n"
                                    : "SSLMode=verify_identity\nSSLCA=" + identity.caFile() + "\n";
        ProgramDefinition def(fake.definition(tls));
        TFDConnection conn;
        conn.ConnectionDefName = "MyConnDefName";
        unsigned code = 0;
        std::string refusal;
        try {
            conn.Open();
        } catch (const EMySQLNativeException& e) {
            code = e.ErrorCode();
            refusal = e.what();
        }
        SCOPED_TRACE("refused with: " + refusal);
        EXPECT_EQ(conn.Connected(), c.opens);
        EXPECT_EQ(fake.tookTls(), c.tls != Tls::None) << "TLS was not used as the definition says";
        const bool sendsPassword = std::string(c.plugin) != "auth_gssapi_client";
        EXPECT_EQ(fake.received().find(kPassword) != std::string::npos, c.opens)
            << "the password went to a server not verified";
        if (!sendsPassword) {
            EXPECT_NE(code, kMethodNotAllowed) << "GSSAPI refused as a method";
        } else if (!c.opens) {
            EXPECT_EQ(code, kMethodNotAllowed);
            EXPECT_NE(refusal.find("only over TLS whose certificate was verified"),
                      std::string::npos);
        }
    }
}

// ---- A server that stops sending in the middle of a result ---------------------------------

TEST(FakeServer, AFetchOnTheUiThreadFromAServerGoneSilentEndsWithAnErrorAndKeepsItsRows) {
    FakeServer fake(FakeServer::Login::AcceptAny, 60);
    ProgramDefinition def(fake.definition());

    // Opened off the UI thread, as the loaders open a grid's query; used on it afterwards.
    TFDConnection conn;
    TFDQuery q;
    std::exception_ptr openFailure;
    std::thread([&] {
        try {
            conn.ConnectionDefName = "MyConnDefName";
            conn.Open();
            q.SetConnection(&conn);
            q.SQL.SetText("select Name, Family from users order by Name");
            q.Open();
        } catch (...) {
            openFailure = std::current_exception();
        }
    }).join();
    ASSERT_FALSE(openFailure) << "the fake's login or first rows failed";
    ASSERT_TRUE(q.Active());
    ASSERT_FALSE(q.FetchesByKey());
    const int before = q.RecordCount();
    ASSERT_GT(before, 0);

    int ticks = 0;
    QTimer heartbeat;
    QObject::connect(&heartbeat, &QTimer::timeout, [&] { ++ticks; });
    heartbeat.start(20);
    bool failed = false;
    try {
        q.FetchAll();
    } catch (const std::exception& e) {
        failed = true;
        SCOPED_TRACE(e.what());
    }
    heartbeat.stop();
    EXPECT_TRUE(fake.hanging()) << "the fake never went silent: nothing was tested";
    EXPECT_TRUE(failed) << "a fetch from a silent server reported no error";
    // The bound is many times the timer's period: the window was served meanwhile.
    EXPECT_GE(ticks, 10) << "the UI thread sat in the fetch";
    EXPECT_GE(q.RecordCount(), before) << "rows already fetched were lost";
    EXPECT_LE(q.RecordCount(), 60);
    for (int r = 0; r < q.RecordCount(); ++r)
        EXPECT_EQ(q.Value(r, 0), std::optional<std::string>("n" + std::to_string(r + 1)));
}

// ---- A real server frozen in the middle of a job --------------------------------------------

TEST(FrozenServer, AJobOnAStoppedServerFailsQuietlyAndTheNextJobWorksOnceItAnswers) {
    TestServer server;
    rvfault::TempDir dir;
    const std::string path = dir.path() + "/base.ini";
    server.writeConnDefFile(path);
    std::string text;
    {
        FILE* f = std::fopen(path.c_str(), "rb");
        ASSERT_NE(f, nullptr);
        char buf[4096];
        size_t n = 0;
        while ((n = std::fread(buf, 1, sizeof buf, f)) > 0)
            text.append(buf, n);
        std::fclose(f);
    }
    // No ReadTimeout=: the liveness watch finds the server silent.
    ProgramDefinition def(text);
    server.exec("insert into tolvin_db.users (idUsers) values (424242)");

    auto box = rvgui::watchNextMessageBox();
    StartJob(1'000'000);
    const bool underWay =
        rvgui::waitUntil([&] { return NoWorker() || rvfault::InsertUnderWay(server); }, 120s);
    ASSERT_TRUE(underWay);
    ASSERT_FALSE(NoWorker()) << "the job ended before the server stopped: nothing was tested";
    {
        rvtest::StoppedProcess stopped(server.processId());
        // Bounded by the liveness watch (seconds), not by the server coming back.
        EXPECT_TRUE(rvgui::waitUntil(NoWorker, 60s)) << "the job waits on the stopped server";
        rvgui::settle();
        EXPECT_FALSE(box.wait(0ms).has_value());
        EXPECT_EQ(Form1->myLabel->text(), QString());
    }
    ASSERT_TRUE(rvgui::waitUntil(NoWorker, 120s));
    rvgui::settle();
    EXPECT_EQ(Form1->myLabel->text(), QString()) << "a job cut off by the timeout reported success";
    // The cut-off job left nothing; the next one works.
    EXPECT_LE(server.scalar("select count(*) from tolvin_db.users"), 1);
    StartJob(5);
    ASSERT_TRUE(rvgui::waitUntil(NoWorker, 60s));
    rvgui::settle();
    EXPECT_EQ(Form1->myLabel->text(), kSuccess);
    EXPECT_EQ(server.scalar("select count(*) from tolvin_db.users"), 5);
}

// ---- Several hosts in one definition --------------------------------------------------------

TEST(SeveralHosts, AConnectionReachesTheFirstHostThatAnswersAndFailsWhenNoneDoes) {
    auto& server = TestServer::Shared();
    const int closedA = rvtest::freeLoopbackPort();
    int closedB = rvtest::freeLoopbackPort();
    while (closedB == closedA)
        closedB = rvtest::freeLoopbackPort();
    const std::string real = "127.0.0.1:" + std::to_string(server.port());
    const std::string shutA = "127.0.0.1:" + std::to_string(closedA);
    const std::string shutB = "127.0.0.1:" + std::to_string(closedB);
    struct Case {
        std::string servers;
        bool reaches;
    };
    const Case cases[] = {
        {shutA + "," + real, true},
        {shutA + "," + shutB + "," + real, true},
        {real + "," + shutA, true},
        {shutA + "," + shutB, false},
        {shutA, false},
    };
    int n = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.servers);
        const std::string name = "Hosts" + std::to_string(++n);
        TStringList p;
        p.Add("DriverID=MySQL23");
        p.Add("Server=" + c.servers);
        p.Add("Database=tolvin_db");
        p.Add("User_Name=root");
        p.Add("Password=" + server.password());
        FDManager().AddConnectionDef(name, "MySQL23", p, false);
        TFDConnection conn;
        conn.ConnectionDefName = name;
        if (!c.reaches) {
            EXPECT_ANY_THROW(conn.Open());
            EXPECT_FALSE(conn.Connected());
            continue;
        }
        EXPECT_NO_THROW(conn.Open());
        if (!conn.Connected()) continue;
        TFDQuery q;
        q.SetConnection(&conn);
        q.SQL.SetText("select @@port");
        q.Open();
        ASSERT_EQ(q.RecordCount(), 1);
        EXPECT_EQ(q.Value(0, 0), std::optional<std::string>(std::to_string(server.port())));
    }
}

}   // namespace
