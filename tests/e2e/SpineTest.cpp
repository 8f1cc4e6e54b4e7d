// One download from the command line to the server and back: what goes on the wire, what reaches
// standard output and the output file, and the exit status.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <cstdlib>
#include <memory>
#include <random>

#include "support/InProcessDownload.h"
#include "support/Loopback.h"
#include "support/NginxServer.h"
#include "support/Process.h"
#include "support/Sanitizer.h"
#include "support/ScriptedServer.h"
#include "transfer/DownloadFile.h"

namespace korrin::test {
namespace {

// The verdict on a certificate that no trusted authority signed. A server that is not spoken TLS
// to answers otherwise, so this shows that the program did speak it.
const std::string untrustedCertificate =
    "Error retrieving file: The server's certificate is not signed by a trusted authority.\n";

TEST(Spine, BodyOfA200AnswerReachesStandardOutputByteForByte) {
    const std::string body("line\nwindows\r\nnul\0end\xff", 23);
    ScriptedServer server(ScriptedServer::Reply(HttpReply(200, body)));
    const ProcessResult run = RunKorrinBinary({server.Url("/file.bin")});
    EXPECT_EQ(run.exitStatus, 0);
    EXPECT_EQ(run.standardOutput, body);
    EXPECT_EQ(run.standardError, "");
}

// Random bytes, the same for the same seed.
std::string RandomBytes(std::size_t size, unsigned seed) {
    std::mt19937 generator(seed);
    std::string bytes(size, '\0');
    for (char& byte : bytes) byte = static_cast<char>(generator() & 0xFF);
    return bytes;
}

// A body of many times the layer's pending buffer: every delivery beyond the first ones has to
// wait for the reader, to a file and to standard output alike.
TEST(Spine, LargeBodyArrivesWhole) {
    const std::string body = RandomBytes(std::size_t{8} << 20, 11);
    ScriptedServer server(ScriptedServer::Reply(HttpReply(200, body)));
    TempDir dir;
    ProcessOptions options;
    options.timeout = std::chrono::seconds(60);  // far above the normal second: trips on a hang
    const ProcessResult toFile =
        RunKorrinBinary({server.Url("/large"), "-o", dir.File("out")}, options);
    EXPECT_FALSE(toFile.timedOut);
    EXPECT_EQ(toFile.exitStatus, 0);
    EXPECT_TRUE(ReadFile(dir.File("out")) == body) << "the file differs from the body";

    const ProcessResult toStdout = RunKorrinBinary({server.Url("/large")}, options);
    EXPECT_FALSE(toStdout.timedOut);
    EXPECT_EQ(toStdout.exitStatus, 0);
    EXPECT_TRUE(toStdout.standardOutput == body) << "standard output differs from the body";
}

// Memory does not grow with the body: 200 MiB pass through a program whose peak stays far below
// that. The bound is many times the normal peak, so only growth trips it.
TEST(Spine, MemoryDoesNotGrowWithTheBody) {
#ifdef KORRIN_SANITIZED
    GTEST_SKIP() << "the sanitizer's shadow memory and quarantine dwarf the program's own peak";
#endif
    constexpr std::size_t blockSize = std::size_t{1} << 20;
    constexpr std::size_t blocks = 200;
    const std::string block = RandomBytes(blockSize, 7);
    ScriptedServer server([&block](const std::string&, ScriptedConnection& connection) {
        if (!connection.Send("HTTP/1.1 200 OK\r\nContent-Length: " +
                             std::to_string(blockSize * blocks) + "\r\n\r\n"))
            return;
        for (std::size_t i = 0; i < blocks && connection.Send(block); ++i) {
        }
    });
    ProcessOptions options;
    options.timeout = std::chrono::seconds(60);
    const ProcessResult run = RunKorrinBinary({server.Url("/huge"), "-o", "/dev/null"}, options);
    EXPECT_FALSE(run.timedOut);
    EXPECT_EQ(run.exitStatus, 0) << run.standardOutput.substr(run.standardOutput.size() - 200);
    EXPECT_LT(run.peakResidentKiB, 64 * 1024) << "peak resident memory in KiB";
}

TEST(Spine, RequestCarriesOnlyTheRequestLineHostAndAgent) {
    ScriptedServer server(ScriptedServer::Reply(HttpReply(200, "x")));
    const ProcessResult run = RunKorrinBinary({server.Url("/dir/file.txt")});
    ASSERT_EQ(run.exitStatus, 0);
    ASSERT_EQ(server.Requests().size(), 1u);
    EXPECT_EQ(server.Requests()[0],
              "GET /dir/file.txt HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(server.Port()) +
                  "\r\nUser-Agent: korrin 1.4\r\n\r\n");
}

// An HTTP/1.1 server may keep the connection open after an answer whose body it framed, by its
// length or by chunks: the download ends with the body and closes the connection itself, and the
// header comment holds the final block alone, with neither the interim answer nor the trailers.
TEST(Spine, FramedBodyOnAConnectionKeptOpenEndsWithTheBody) {
    const std::string interim = "HTTP/1.1 103 Early Hints\r\nLink: </a.css>; rel=preload\r\n\r\n";
    const std::string chunkedBlock = "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n";
    const std::string lengthBlock = "HTTP/1.1 200 OK\r\nContent-Length: 4\r\n\r\n";
    for (const auto& [block, body] :
         {std::pair{chunkedBlock, std::string("4\r\nbody\r\n0\r\nX-Sum: 1\r\n\r\n")},
          std::pair{lengthBlock, std::string("body")}}) {
        ScriptedServer server([&interim, block = block, body = body](
                                  const std::string&, ScriptedConnection& connection) {
            if (!connection.Send(interim + block + body)) return;
            // Far longer than the run may last: only the client's close ends the wait in time.
            connection.WaitForPeerClose(std::chrono::seconds(60));
        });
        TempDir folder;
        ProcessOptions options;
        options.timeout = std::chrono::seconds(20);  // trips only on a wait for the server's close
        const ProcessResult run =
            RunKorrinBinary({server.Url("/file"), "-h", "-o", folder.File("out")}, options);
        EXPECT_FALSE(run.timedOut) << block;
        EXPECT_EQ(run.exitStatus, 0) << block << run.standardOutput;
        EXPECT_EQ(ReadFile(folder.File("out")), "<!-- HTTP HEADERS:\n" + block + "-->\n\nbody");
        ASSERT_EQ(server.Requests().size(), 1u);
        EXPECT_EQ(server.Requests()[0].rfind("GET /file HTTP/1.1\r\n", 0), 0u);
    }
}

struct WireCase {
    const char* urlTail;      // what follows http://127.0.0.1:PORT (or replaces it, see below)
    const char* requestLine;  // the request line the server must receive
};

class UrlOnTheWire : public ::testing::TestWithParam<WireCase> {};

TEST_P(UrlOnTheWire, ReachesTheServerCanonical) {
    ScriptedServer server(ScriptedServer::Reply(HttpReply(200, "ok")));
    std::string url = GetParam().urlTail;
    const auto at = url.find("PORT");
    if (at != std::string::npos) url.replace(at, 4, std::to_string(server.Port()));
    const ProcessResult run = RunKorrinBinary({url});
    EXPECT_EQ(run.exitStatus, 0) << url;
    ASSERT_EQ(server.Requests().size(), 1u) << url;
    const std::string request = server.Requests()[0];
    EXPECT_EQ(request.substr(0, request.find("\r\n")), GetParam().requestLine) << url;
    EXPECT_EQ(request.find("Authorization"), std::string::npos);
}

INSTANTIATE_TEST_SUITE_P(
    Table, UrlOnTheWire,
    ::testing::Values(
        WireCase{"http://127.0.0.1:PORT/a b", "GET /a%20b HTTP/1.1"},
        WireCase{"http://127.0.0.1:PORT/%41%2F", "GET /%41%2F HTTP/1.1"},
        WireCase{"http://127.0.0.1:PORT/s?q=1&r=%41/./x", "GET /s?q=1&r=%41/./x HTTP/1.1"},
        WireCase{"http://127.0.0.1:PORT/s?q=a b\tc", "GET /s?q=a%20b%09c HTTP/1.1"},
        WireCase{"http://user:secret@127.0.0.1:PORT/private", "GET /private HTTP/1.1"},
        WireCase{"http://127.0.0.1:PORT/a/./b/../c", "GET /a/c HTTP/1.1"},
        WireCase{"http://127.0.0.1:PORT", "GET / HTTP/1.1"},
        WireCase{"http://127.0.0.1:PORT/page#section", "GET /page HTTP/1.1"},
        // Any scheme that splits is fetched with plain HTTP on the port it names.
        WireCase{"ftp://127.0.0.1:PORT/pub/f", "GET /pub/f HTTP/1.1"}));

TEST(Spine, NonOkAnswerGivesStatusOneAndNothingOnStandardOutput) {
    for (const int status : {404, 401, 500, 204, 206}) {
        ScriptedServer server(ScriptedServer::Reply(HttpReply(status, "error page body")));
        const ProcessResult run = RunKorrinBinary({server.Url("/missing")});
        EXPECT_EQ(run.exitStatus, 1) << status;
        EXPECT_EQ(run.standardOutput, "") << status;
    }
}

TEST(Spine, BadUrlIsReportedAndNothingIsFetched) {
    const ProcessResult run = RunKorrinBinary({"not a url"});
    EXPECT_EQ(run.exitStatus, 1);
    EXPECT_EQ(run.standardOutput, "Error: bad URL: not a url\n");
}

TEST(Spine, HeaderCommentPrecedesTheBodyInTheFile) {
    ScriptedServer server(
        ScriptedServer::Reply("HTTP/1.1 200 OK\r\nX-Test: yes\r\nContent-Length: 4\r\n\r\nbody"));
    TempDir dir;
    const ProcessResult run = RunKorrinBinary({server.Url("/h"), "-h", "-o", dir.File("out")});
    EXPECT_EQ(run.exitStatus, 0) << run.standardOutput;
    EXPECT_EQ(ReadFile(dir.File("out")),
              "<!-- HTTP HEADERS:\nHTTP/1.1 200 OK\r\nX-Test: yes\r\nContent-Length: 4\r\n\r\n"
              "-->\n\nbody");
}

TEST(Spine, HeaderCommentOnStandardOutputKeepsItsBytes) {
    ScriptedServer server(ScriptedServer::Reply("HTTP/1.0 200 OK\r\nContent-Length: 2\r\n\r\nhi"));
    const ProcessResult run = RunKorrinBinary({server.Url("/h"), "-H"});
    EXPECT_EQ(run.exitStatus, 0);
    EXPECT_EQ(run.standardOutput,
              "<!-- HTTP HEADERS:\nHTTP/1.0 200 OK\r\nContent-Length: 2\r\n\r\n-->\n\nhi");
}

TEST(Spine, UnreachableServersGiveStatusOneAndNoOutputFile) {
    TempDir dir;
    const RefusingPort refusing;
    // The name is looked up where nothing can answer: in a network of its own with no interface.
    ProcessOptions isolated;
    isolated.isolatedNetwork = true;
    const bool canIsolate = NetworkIsolationAvailable();
    const std::vector<std::pair<std::string, ProcessOptions>> runs = {
        {refusing.Url(), {}},
        {"http://nothing-here.invalid/f", isolated},
    };
    for (const auto& [url, options] : runs) {
        if (options.isolatedNetwork && !canIsolate) continue;
        const ProcessResult run = RunKorrinBinary({url, "-o", dir.File("out")}, options);
        EXPECT_EQ(run.exitStatus, 1) << url;
        EXPECT_NE(run.standardOutput.find("Error retrieving file: "), std::string::npos) << url;
        EXPECT_FALSE(FileExists(dir.File("out"))) << url;
    }
}

TEST(Spine, CloseMidBodyKeepsTheBytesSoFarAndFails) {
    const std::string part(5000, 'p');
    ScriptedServer server(
        ScriptedServer::Reply("HTTP/1.1 200 OK\r\nContent-Length: 10000\r\n\r\n" + part));
    TempDir dir;
    std::string errorText = "stale";
    const DownloadJob job = LoopbackJob(server.Port(), "/big", dir.File("out"), errorText);
    EXPECT_EQ(DownloadFile(job), -1);
    EXPECT_NE(errorText, "");
    EXPECT_NE(errorText, "stale");
    EXPECT_EQ(ReadFile(dir.File("out")), part);
}

// A chain of redirects /hop/0 -> /hop/1 -> ... -> /hop/<length>, which answers.
ScriptedServer::Script RedirectChain(int length) {
    return [length](const std::string& request, ScriptedConnection& connection) {
        const std::size_t at = request.find("/hop/");
        const int hop = at == std::string::npos ? 0 : std::atoi(request.c_str() + at + 5);
        connection.Send(
            hop < length ? HttpReply(302, "", "Location: /hop/" + std::to_string(hop + 1) + "\r\n")
                         : HttpReply(200, "arrived"));
    };
}

TEST(Spine, TenRedirectsAreFollowedAndTheEleventhIsRefused) {
    TempDir dir;
    ScriptedServer ten(RedirectChain(10));
    const ProcessResult followed = RunKorrinBinary({ten.Url("/hop/0"), "-o", dir.File("ten")});
    EXPECT_EQ(followed.exitStatus, 0) << followed.standardOutput;
    EXPECT_EQ(ReadFile(dir.File("ten")), "arrived");

    ScriptedServer eleven(RedirectChain(11));
    const ProcessResult refused = RunKorrinBinary({eleven.Url("/hop/0"), "-o", dir.File("eleven")});
    EXPECT_EQ(refused.exitStatus, 1);
    EXPECT_NE(refused.standardOutput.find("Error retrieving file: Gave up following redirects: "
                                          "the server sent too many of them.\n"),
              std::string::npos)
        << refused.standardOutput;
    EXPECT_FALSE(FileExists(dir.File("eleven")));
    EXPECT_EQ(eleven.Requests().size(), 11u) << "the eleventh redirect is not followed";
}

// The server answers the first request and then holds its connection open: the next request
// goes on a connection of its own at once, without waiting for the first one to end.
TEST(Spine, ConnectionHeldOpenAfterARedirectOrA401DelaysNothing) {
    struct Case {
        std::string firstAnswer;
        std::vector<std::string> extraArguments;
    };
    const Case cases[] = {
        {HttpReply(302, "", "Location: /target\r\n"), {}},
        {HttpReply(401, "AUTH PAGE", "WWW-Authenticate: Basic realm=\"korrin\"\r\n"),
         {"-u", "user", "-p", "pw"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.firstAnswer.substr(0, c.firstAnswer.find('\r')));
        auto connections = std::make_shared<int>(0);
        ScriptedServer server(
            [&c, connections](const std::string&, ScriptedConnection& connection) {
                if ((*connections)++ > 0) {
                    connection.Send(HttpReply(200, "final body"));
                    return;
                }
                connection.Send(c.firstAnswer);
                connection.WaitForPeerClose(std::chrono::seconds(60));
            });
        std::vector<std::string> arguments{server.Url("/first")};
        arguments.insert(arguments.end(), c.extraArguments.begin(), c.extraArguments.end());
        ProcessOptions options;
        options.timeout = std::chrono::seconds(60);
        const ProcessResult run = RunKorrinBinary(arguments, options);
        EXPECT_FALSE(run.timedOut);
        EXPECT_EQ(run.exitStatus, 0);
        EXPECT_EQ(run.standardOutput, "final body");
    }
}

// The proxy setting is libcurl's own, from the environment: a download through it asks the proxy
// for the absolute URL; a host in no_proxy is asked directly.
TEST(Spine, ProxyFromTheEnvironmentIsUsedUnlessTheHostIsExempt) {
    ScriptedServer proxy(ScriptedServer::Reply(HttpReply(200, "via the proxy")));
    const RefusingPort nowhere;  // never contacted: the proxy answers for it
    ProcessOptions throughProxy;
    throughProxy.environment = {"http_proxy=" + proxy.Url("")};
    const ProcessResult proxied = RunKorrinBinary({nowhere.Url("/file.txt")}, throughProxy);
    EXPECT_EQ(proxied.exitStatus, 0);
    EXPECT_EQ(proxied.standardOutput, "via the proxy");
    ASSERT_EQ(proxy.Requests().size(), 1u);
    EXPECT_EQ(proxy.Requests()[0].rfind("GET " + nowhere.Url("/file.txt") + " HTTP/1.1\r\n", 0), 0u)
        << proxy.Requests()[0];

    ScriptedServer origin(ScriptedServer::Reply(HttpReply(200, "direct")));
    ProcessOptions exempt = throughProxy;
    exempt.environment.push_back("no_proxy=127.0.0.1");
    const ProcessResult direct = RunKorrinBinary({origin.Url("/file.txt")}, exempt);
    EXPECT_EQ(direct.exitStatus, 0);
    EXPECT_EQ(direct.standardOutput, "direct");
    EXPECT_EQ(origin.Requests().size(), 1u);
    EXPECT_EQ(proxy.Requests().size(), 1u) << "the exempt host went through the proxy";
}

class NginxSpine : public ::testing::Test {
  protected:
    static NginxServer::Config Config() {
        NginxServer::Config config;
        config.serverDirectives =
            "location = /moved { return 301 /target.txt; }\n"
            "location = /loop { return 302 /loop; }\n"
            "location /private/ { auth_basic \"korrin test\"; auth_basic_user_file "
            "htpasswd; }\n";
        return config;
    }
    void SetUp() override {
        WriteFile(nginx.Root() + "/target.txt", "the target\n");
        mkdir((nginx.Root() + "/private").c_str(), 0755);
        WriteFile(nginx.Root() + "/private/secret.txt", "secret content\n");
        // nginx reads the user file relative to its configuration prefix.
        WriteFile(nginx.Root() + "/../htpasswd", "alice:{PLAIN}wonderland\n");
    }
    NginxServer nginx{Config()};
};

TEST_F(NginxSpine, RedirectIsFollowed) {
    const ProcessResult run = RunKorrinBinary({nginx.Url("/moved")});
    EXPECT_EQ(run.exitStatus, 0) << nginx.ErrorLog();
    EXPECT_EQ(run.standardOutput, "the target\n");
}

TEST_F(NginxSpine, CredentialsAreOfferedWhenAsked) {
    const ProcessResult ok =
        RunKorrinBinary({nginx.Url("/private/secret.txt"), "-u", "alice", "-p", "wonderland"});
    EXPECT_EQ(ok.exitStatus, 0) << nginx.ErrorLog();
    EXPECT_EQ(ok.standardOutput, "secret content\n");

    const ProcessResult wrong =
        RunKorrinBinary({nginx.Url("/private/secret.txt"), "-u", "alice", "-p", "rabbit"});
    EXPECT_EQ(wrong.exitStatus, 1);
    EXPECT_EQ(wrong.standardOutput, "");

    const ProcessResult none = RunKorrinBinary({nginx.Url("/private/secret.txt")});
    EXPECT_EQ(none.exitStatus, 1);
    EXPECT_EQ(none.standardOutput, "");
}

TEST_F(NginxSpine, MissingFileIsNotFound) {
    TempDir dir;
    const ProcessResult run = RunKorrinBinary({nginx.Url("/nope.txt"), "-o", dir.File("out")});
    EXPECT_EQ(run.exitStatus, 1);
    EXPECT_FALSE(FileExists(dir.File("out")));
}

TEST(SpineTls, HttpsIsFetchedOverVerifiedTls) {
    NginxServer nginx(NginxServer::TlsConfig("valid"));
    WriteFile(nginx.Root() + "/s.txt", "over tls\n");
    TempDir dir;
    const InProcessRun inProcess =
        DownloadInProcess(nginx.Port(), "/s.txt", true, TrustingTestCa(), dir.File("out"));
    EXPECT_EQ(inProcess.result, 200) << inProcess.errorText;
    EXPECT_EQ(ReadFile(dir.File("out")), "over tls\n");

    // The binary trusts only the system's store, where the test CA is not: it speaks TLS, and
    // refuses the certificate.
    const ProcessResult run = RunKorrinBinary({nginx.Url("/s.txt"), "-o", dir.File("cli")});
    EXPECT_EQ(run.exitStatus, 1);
    EXPECT_NE(run.standardOutput.find(untrustedCertificate), std::string::npos)
        << run.standardOutput;
    EXPECT_FALSE(FileExists(dir.File("cli")));
}

// Redirects from http to https and back are followed; the credentials stay with the scheme, host
// and port that asked for them, and are never offered across.
TEST(SpineTls, RedirectsAcrossSchemesAreFollowedWithoutTheCredentials) {
    const std::string askForCredentials =
        HttpReply(401, "AUTH PAGE", "WWW-Authenticate: Basic realm=\"korrin\"\r\n");
    const auto hasAuthorization = [](const std::string& request) {
        return request.find("\r\nAuthorization:") != std::string::npos;
    };
    // The plain end of the https-to-http redirect: it asks for credentials too.
    ScriptedServer plainTarget([&](const std::string& request, ScriptedConnection& connection) {
        connection.Send(hasAuthorization(request) ? HttpReply(200, "plain body")
                                                  : askForCredentials);
    });
    NginxServer::Config config = NginxServer::TlsConfig("valid");
    config.serverDirectives =
        "location = /to-http { return 302 " + plainTarget.Url("/target") +
        "; }\n"
        "location /private/ { auth_basic \"korrin test\"; auth_basic_user_file htpasswd; }\n";
    NginxServer nginx(config);
    WriteFile(nginx.Root() + "/s.txt", "over tls\n");
    mkdir((nginx.Root() + "/private").c_str(), 0755);
    WriteFile(nginx.Root() + "/private/secret.txt", "secret content\n");
    WriteFile(nginx.Root() + "/../htpasswd", "alice:{PLAIN}wonderland\n");
    // The plain start of the http-to-https redirect: it asks for credentials, then sends the
    // request on to the same path over TLS.
    ScriptedServer plainStart([&](const std::string& request, ScriptedConnection& connection) {
        const std::size_t from = request.find(' ') + 1;
        const std::string path = request.substr(from, request.find(' ', from) - from);
        connection.Send(hasAuthorization(request) || path == "/s.txt"
                            ? HttpReply(302, "", "Location: " + nginx.Url(path) + "\r\n")
                            : askForCredentials);
    });

    const auto download = [&](std::uint16_t port, bool secure, const std::string& object,
                              bool withCredentials, std::string& errorText) {
        DownloadJob job = LoopbackJob(port, object, "", errorText);
        job.secure = secure;
        if (withCredentials) {
            job.userName = "alice";
            job.password = "wonderland";
        }
        DownloadEnvironment environment;
        environment.session = TrustingTestCa();
        environment.console = nullptr;
        return DownloadFile(job, environment);
    };
    std::string errorText;
    // http to https: the file arrives over TLS.
    testing::internal::CaptureStdout();
    const std::int32_t toHttps = download(plainStart.Port(), false, "/s.txt", false, errorText);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "over tls\n");
    EXPECT_EQ(toHttps, 200) << errorText;
    // http to https with credentials: given to the plain server that asked, not to the other.
    EXPECT_EQ(download(plainStart.Port(), false, "/private/secret.txt", true, errorText), 401)
        << errorText;
    EXPECT_TRUE(hasAuthorization(plainStart.Requests().back()));
    // https to http with credentials: followed, and the plain server never gets them.
    EXPECT_EQ(download(nginx.Port(), true, "/to-http", true, errorText), 401) << errorText;
    ASSERT_FALSE(plainTarget.Requests().empty()) << "the redirect to http was not followed";
    for (const std::string& request : plainTarget.Requests()) {
        EXPECT_FALSE(hasAuthorization(request)) << request;
    }
}

TEST(SpineTls, SelfSignedCertificateIsRefused) {
    NginxServer nginx(NginxServer::TlsConfig("selfsigned"));
    WriteFile(nginx.Root() + "/s.txt", "never seen\n");
    TempDir dir;
    const ProcessResult run = RunKorrinBinary({nginx.Url("/s.txt"), "-o", dir.File("out")});
    EXPECT_EQ(run.exitStatus, 1);
    EXPECT_NE(run.standardOutput.find(untrustedCertificate), std::string::npos)
        << run.standardOutput;
    EXPECT_FALSE(FileExists(dir.File("out")));
}

}  // namespace
}  // namespace korrin::test
