// The update check: version comparison, the feed's verdicts, what the editor does at start, and the
// network road against a small HTTP server of the test's own on the loopback address.
#include <gtest/gtest.h>

#include <QByteArray>
#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QHostAddress>
#include <QList>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTest>
#include <QThread>

#include <atomic>
#include <functional>
#include <limits>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "EditorTestContext.h"
#include "FeedServer.h"
#include "ui/editor/UpdateChecker.h"

namespace {

// compareVersionStrings compares dot-separated parts as numbers. It sets its error flag when the
// part counts differ or a part is empty or not a number, and in those cases the result's sign is
// zero.
TEST(UpdateVersionTest, ComparesPartByPartAndFlagsMismatches) {
    struct Case {
        const char* a;
        const char* b;
        int sign; // of the result
        bool error;
    };
    // "4.08.7" equals "4.8.7" because the parts are compared as numbers; "4.8" against "4.8.7" is
    // an error rather than a smaller version.
    const Case cases[] = {
        {"4.10.0", "4.8.7", 1, false},
        {"4.8.7", "4.9.0", -1, false},
        {"4.8.7", "4.08.7", 0, false},
        {"5.0.0", "4.99.99", 1, false},
        {"4.8", "4.8.7", 0, true},
        {"", "4.8.7", 0, true},
        {"4.8.x", "4.8.7", 0, true},
        {"4..7", "4.8.7", 0, true},
        {"4.8.7", "4.8.7", 0, false},
        // Extremes must not overflow.
        {"2147483647.0.0", "-2147483648.0.0", 1, false},
    };
    // The last case's parts differ by more than an int can hold, so a plain int subtraction would
    // flip the sign; the result must still come out positive.
    for (const Case& c : cases) {
        // The flag starts opposite to the expected value, so each case proves that the function
        // writes it rather than leaving it alone.
        bool error = !c.error;
        const int result = compareVersionStrings(c.a, c.b, error);
        EXPECT_EQ(error, c.error) << c.a << " vs " << c.b;
        // Only the sign is compared, folded to -1, 0 or 1, since the magnitude is not fixed by
        // these cases.
        EXPECT_EQ((result > 0) - (result < 0), c.sign) << c.a << " vs " << c.b;
    }
    // Starting at true checks that the flag is cleared on success. The result is the gap in the
    // first differing part: 10 - 8 = 2.
    bool error = true;
    EXPECT_EQ(compareVersionStrings("4.10.0", "4.8.7", error), 2);
}

// Builds an RSS document whose first item takes the given link, enclosure and notes. The second
// item always offers version 9.9.9, so a parser that looked past the first item would report a
// newer version in every case.
QByteArray feed(const char* link, const char* enclosure, const char* notes = "") {
    return QByteArray(
               "<?xml version=\"1.0\"?><rss><channel><title>Updates</title><item><title>New</title><link>") +
           link + "</link>" + enclosure + notes +
           "</item><item><link>https://www.zephraclarifier.com/x</link>" +
           "<enclosure url=\"u\" version=\"9.9.9\"/></item></channel></rss>";
}

TEST(UpdateFeedTest, FirstItemDecides) {
    using R = UpdateChecker::FeedResult;
    const char* good = "https://www.zephraclarifier.com/download";
    // The notes sit in CDATA, so their markup arrives untouched.
    const char* notes = "<releaseNotes version=\"n7\"><![CDATA[<p>Faster <b>filter</b></p>]]></releaseNotes>";
    struct Case {
        const char* name;
        QByteArray document;
        R::Kind kind;
    };
    // The version attribute is trimmed, so " 4.9.0 " counts. The link must use lowercase https and
    // name the bare domain or its www host, so look-alike hosts, user info, plain http and a
    // capital scheme all fail. An empty reply, a channel without items, or a document cut short
    // inside an item counts as up to date. A mismatched closing tag or non-XML input is a server
    // error.
    const Case cases[] = {
        {"newer", feed(good, "<enclosure url=\"z.run\" version=\" 4.9.0 \" length=\"12\"/>", notes),
         R::NewVersion},
        {"same", feed(good, "<enclosure url=\"z.run\" version=\"4.8.7\"/>"), R::UpToDate},
        {"older", feed(good, "<enclosure url=\"z.run\" version=\"4.8.6\"/>"), R::UpToDate},
        {"part count", feed(good, "<enclosure url=\"z.run\" version=\"4.9\"/>"), R::ServerError},
        {"no enclosure url", feed(good, "<enclosure version=\"4.9.0\"/>"), R::ServerError},
        {"no version", feed(good, "<enclosure url=\"z.run\" version=\"  \"/>"), R::ServerError},
        {"capital scheme",
         feed("HTTPS://www.zephraclarifier.com/d", "<enclosure url=\"z\" version=\"4.9.0\"/>"),
         R::ServerError},
        {"plain http", feed("http://www.zephraclarifier.com/d", "<enclosure url=\"z\" version=\"4.9.0\"/>"),
         R::ServerError},
        {"other host", feed("https://example.org/zephra", "<enclosure url=\"z\" version=\"4.9.0\"/>"),
         R::ServerError},
        {"look-alike host",
         feed("https://zephraclarifier.com.example.org/", "<enclosure url=\"z\" version=\"4.9.0\"/>"),
         R::ServerError},
        {"user info",
         feed("https://zephraclarifier.com@example.org/", "<enclosure url=\"z\" version=\"4.9.0\"/>"),
         R::ServerError},
        {"bare domain", feed("https://zephraclarifier.com/d", "<enclosure url=\"z\" version=\"4.9.0\"/>"),
         R::NewVersion},
        {"empty reply", QByteArray(), R::UpToDate},
        {"channel without item", "<rss><channel><title>x</title></channel></rss>", R::UpToDate},
        {"cut inside an item", "<rss><channel><item><link>https://zephraclarifier.com/", R::UpToDate},
        {"malformed", "<rss><channel></rss>", R::ServerError},
        {"not xml", "\x01\x02 garbage <<<", R::ServerError},
    };
    // Every case is parsed against the running version 4.8.7, and a failure reports the case's
    // name.
    for (const Case& c : cases)
        EXPECT_EQ(UpdateChecker::parseFeed(c.document, "4.8.7").kind, c.kind) << c.name;

    // cases[0] is the "newer" case, and its fields are checked in full.
    const R newer = UpdateChecker::parseFeed(cases[0].document, "4.8.7");
    EXPECT_EQ(newer.version, "4.9.0");
    EXPECT_EQ(newer.downloadUrl, good); // the link, not the enclosure
    EXPECT_EQ(newer.releaseNotesVer, "n7");
    // The CDATA content comes back verbatim, tags included.
    EXPECT_EQ(newer.releaseNotes, "<p>Faster <b>filter</b></p>");
}

// decideUpdateOnEditorStart reads the stored options, the running version and the current time. It
// yields three flags: show the update menu, show the notice, and start a check.
TEST(UpdateEditorStartTest, ThresholdsAndPrecedence) {
    // A fixed current time; the cases only matter through their differences from it.
    constexpr int64_t now = 1'900'000'000;
    // Using the smallest int64 as a stored time checks that the elapsed time is not turned into a
    // small or negative value by overflow.
    constexpr int64_t minTime = std::numeric_limits<int64_t>::min();
    struct Case {
        const char* name;
        std::function<void(BaseOptions&)> set;
        bool menu, notice, check;
    };
    // A newer version with notes, last shown 172801 s ago (one second past the two-day mark), and
    // a check time of 0.
    const auto newer = [](BaseOptions& o) {
        o.nextAvailableUpdateVer = "4.9.0";
        o.nextAvailableReleaseNotes = "<p>notes</p>";
        o.nextAvailableReleaseNotesVer = "n1";
        o.lastReleaseNotesShownTime = now - 172801;
        o.lastUpdateCheckTime = 0;
    };
    // A check is due only after more than 604800 s, so exactly that many is not enough, and a
    // check time in the future counts as recent. The notice needs more than 172800 s since the
    // notes were last shown, notes that are present, and a notes version that was not skipped. A
    // known newer version suppresses the check however old it is, and turning checks off clears
    // all three flags.
    const Case cases[] = {
        {"nothing known, never checked", [](BaseOptions&) {}, false, false, true},
        {"checked exactly 7 days ago", [](BaseOptions& o) { o.lastUpdateCheckTime = now - 604800; }, false,
         false, false},
        {"checked 7 days and 1 s ago", [](BaseOptions& o) { o.lastUpdateCheckTime = now - 604801; }, false,
         false, true},
        {"check time in the future", [](BaseOptions& o) { o.lastUpdateCheckTime = now + 1; }, false, false,
         false},
        {"check time at the very start", [](BaseOptions& o) { o.lastUpdateCheckTime = minTime; }, false,
         false, true},
        {"up to date", [](BaseOptions& o) { o.nextAvailableUpdateVer = "4.8.7"; }, false, false, true},
        {"malformed stored version", [](BaseOptions& o) { o.nextAvailableUpdateVer = "4.9"; }, false, false,
         true},
        {"newer known: no check however old", newer, true, true, false},
        {"notes shown exactly 2 days ago",
         [&](BaseOptions& o) { newer(o), o.lastReleaseNotesShownTime = now - 172800; }, true, false, false},
        {"notes shown in the future",
         [&](BaseOptions& o) { newer(o), o.lastReleaseNotesShownTime = now + 5; }, true, false, false},
        {"notes shown at the very start",
         [&](BaseOptions& o) { newer(o), o.lastReleaseNotesShownTime = minTime; }, true, true, false},
        {"notes skipped", [&](BaseOptions& o) { newer(o), o.lastSkippedReleaseNotesVer = "n1"; }, true, false,
         false},
        {"no notes", [&](BaseOptions& o) { newer(o), o.nextAvailableReleaseNotes.clear(); }, true, false,
         false},
        {"checks off", [&](BaseOptions& o) { newer(o), o.checkForUpdates = false; }, false, false, false},
    };
    for (const Case& c : cases) {
        // A fresh options object for each case, so no case leaks into the next.
        ZephraVideoOptions options(0, 0);
        c.set(options);
        const UpdateStartDecision d = decideUpdateOnEditorStart(options, "4.8.7", now);
        EXPECT_EQ(d.showUpdateMenu, c.menu) << c.name;
        EXPECT_EQ(d.showNotice, c.notice) << c.name;
        EXPECT_EQ(d.startCheck, c.check) << c.name;
    }
    // The menu entry's label names the version and ends in an ellipsis.
    EXPECT_EQ(updateActionText("4.9.0"), "Update to version 4.9.0...");
}

// What the checker said, heard on the GUI thread after the options were stored.
struct Heard {
    // Each connection uses context as its receiver, so the lambdas run on the thread that owns
    // context (here the GUI thread) once the checker's signals arrive. Each verdict appends one
    // line to said.
    explicit Heard(UpdateChecker& checker) {
        QObject::connect(
            &checker, &UpdateChecker::newVerAvailable, &context,
            [this](QString v, QString u, QString, QString) { said.push_back("new " + v + " " + u); });
        QObject::connect(&checker, &UpdateChecker::currentVerUpToDate, &context,
                         [this] { said.push_back("up to date"); });
        QObject::connect(&checker, &UpdateChecker::connectionError, &context,
                         [this](QString) { said.push_back("connection error"); });
        QObject::connect(&checker, &UpdateChecker::serverError, &context,
                         [this] { said.push_back("server error"); });
    }
    // Spins the event loop until any verdict arrives or 30 s pass, and returns whether one came.
    bool waitForVerdict() {
        return QTest::qWaitFor([this] { return !said.empty(); }, 30000);
    }
    // Destroying context together with the Heard cuts these connections, so no lambda can touch a
    // destroyed Heard.
    QObject context;
    QStringList said;
};

// The notes arrive entity-escaped and decode to <p>notes</p>. Their version, n2, differs from the
// n1 stored in the test below.
const QByteArray kNewerFeed =
    feed("https://www.zephraclarifier.com/download", "<enclosure url=\"z.run\" version=\"4.9.0\"/>",
         "<releaseNotes version=\"n2\">&lt;p&gt;notes&lt;/p&gt;</releaseNotes>");

// Without an argument, the checker targets the HTTPS endpoint on the product domain; the context
// supplies the options it reads.
TEST(UpdateCheckerNetworkTest, EndpointDefaultsToHttpsOnTheProductDomain) {
    EditorTestContext context;
    UpdateChecker checker;
    EXPECT_EQ(checker.endpointUrl().toString(), "https://www.zephraclarifier.com/api/check-updates");
}

TEST(UpdateCheckerNetworkTest, PostsToTheEndpointAndStoresANewerVersion) {
    EditorTestContext context;
    // An old notes version and shown time, so the test can see both replaced when new notes
    // arrive.
    context.options->nextAvailableReleaseNotesVer = "n1";
    context.options->lastReleaseNotesShownTime = 77;
    FeedServer server;
    server.respond = [](const FeedServer::Request&) { return FeedServer::response(200, kNewerFeed); };
    // Cleared first, so the later true shows that the manual check set it.
    UpdateChecker::manualCheckPending = false;
    // The checker is pointed at the loopback server instead of the default endpoint.
    UpdateChecker checker(server.base());
    Heard heard(checker);

    checker.checkForUpdates(true);
    // The check time is stored when the check starts, before any reply, which is why it is tested
    // before waiting.
    EXPECT_GT(context.options->lastUpdateCheckTime, 1'700'000'000);
    ASSERT_TRUE(heard.waitForVerdict());
    EXPECT_EQ(heard.said, QStringList{"new 4.9.0 https://www.zephraclarifier.com/download"});
    // Exactly one POST reaches the server, with an octet-stream body and a user agent carrying the
    // running version.
    ASSERT_EQ(server.requests.size(), 1u);
    const FeedServer::Request& request = server.requests[0];
    EXPECT_EQ(request.method, "POST");
    EXPECT_EQ(request.path, "/api/check-updates");
    EXPECT_EQ(request.headers.at("content-type"), "application/octet-stream");
    EXPECT_EQ(request.headers.at("user-agent"), "ZephraVideo/4.8.7");
    EXPECT_FALSE(request.body.isEmpty());

    EXPECT_EQ(context.options->nextAvailableUpdateVer, "4.9.0");
    EXPECT_EQ(context.options->nextAvailableUpdateUrl, "https://www.zephraclarifier.com/download");
    EXPECT_EQ(context.options->nextAvailableReleaseNotesVer, "n2");
    EXPECT_EQ(context.options->nextAvailableReleaseNotes, "<p>notes</p>");
    EXPECT_EQ(context.options->lastReleaseNotesShownTime, 0); // new notes: shown at the next start
    EXPECT_TRUE(UpdateChecker::manualCheckPending);           // a successful manual check keeps it
    // isCheckFinished is polled on its own because it may turn true only after the verdict has
    // been handled.
    EXPECT_TRUE(QTest::qWaitFor([&] { return checker.isCheckFinished(); }, 30000));
}

TEST(UpdateCheckerNetworkTest, ResultsAreStoredOnTheGuiThreadOnly) {
    EditorTestContext context;
    FeedServer server;
    std::atomic<int> requests{0};
    server.respond = [&](const FeedServer::Request&) { // the first request is answered, later ones held
        return ++requests == 1 ? FeedServer::response(200, kNewerFeed) : QByteArray();
    };
    // The server runs on its own thread because this thread busy-waits below and would never serve
    // the request.
    QThread serverThread;
    server.moveTo(&serverThread);
    serverThread.start();
    UpdateChecker checker(server.base());
    std::atomic<bool> emitted{false};
    // DirectConnection runs the lambda on the emitting checker thread, which is why emitted is
    // atomic.
    QObject::connect(
        &checker, &UpdateChecker::newVerAvailable, &checker,
        [&](QString, QString, QString, QString) { emitted = true; },
        Qt::DirectConnection); // heard on the checker thread, as it says it
    checker.checkForUpdates(false);
    // No event is processed here, so nothing the checker thread did may have reached the options yet,
    // and the check is not finished before its result is stored.
    QDeadlineTimer deadline(30000);
    while (!emitted && !deadline.hasExpired()) QThread::yieldCurrentThread();
    // The signal came, yet the options are still empty and the check is unfinished, because
    // storing the result waits for an event posted to this thread.
    ASSERT_TRUE(emitted);
    EXPECT_TRUE(context.options->nextAvailableUpdateVer.isEmpty());
    EXPECT_FALSE(checker.isCheckFinished());

    // A second check starts before the first one's result is stored: storing that result does not end
    // the second check.
    checker.checkForUpdates(false);
    while (requests.load() < 2 && !deadline.hasExpired()) QThread::yieldCurrentThread();
    // The second request reached the server, so the second check is in flight, and its answer is
    // held.
    ASSERT_EQ(requests.load(), 2);
    // Delivers the first check's posted result now. The result is stored, yet the second check
    // stays unfinished.
    QCoreApplication::sendPostedEvents();
    EXPECT_EQ(context.options->nextAvailableUpdateVer, "4.9.0");
    EXPECT_FALSE(checker.isCheckFinished());
    // The server thread is stopped and joined before it goes out of scope, since destroying a
    // QThread that is still running aborts the program.
    serverThread.quit();
    serverThread.wait();
}

// A 405 counts as a server error, while 404 and 500 count as connection errors. Each one clears
// the stored update entry and the pending manual flag.
TEST(UpdateCheckerNetworkTest, HttpErrorsClearTheStoredResult) {
    struct Case {
        int status;
        const char* heard;
    };
    for (const Case& c :
         {Case{405, "server error"}, Case{404, "connection error"}, Case{500, "connection error"}}) {
        EditorTestContext context;
        // Stored values that a failed check must wipe.
        context.options->nextAvailableUpdateVer = "4.9.0";
        context.options->nextAvailableUpdateUrl = "https://www.zephraclarifier.com/download";
        context.options->nextAvailableReleaseNotes = "old";
        FeedServer server;
        server.respond = [&](const FeedServer::Request&) { return FeedServer::response(c.status, "no"); };
        // Set beforehand, so that the failure clearing it is visible.
        UpdateChecker::manualCheckPending = true;
        UpdateChecker checker(server.base());
        Heard heard(checker);
        checker.checkForUpdates(false);
        ASSERT_TRUE(heard.waitForVerdict()) << c.status;
        QTest::qWait(20); // the reply's second report of the same failure would arrive here
        EXPECT_EQ(heard.said, QStringList{c.heard}) << c.status;
        EXPECT_TRUE(context.options->nextAvailableUpdateVer.isEmpty());
        EXPECT_TRUE(context.options->nextAvailableUpdateUrl.isEmpty());
        EXPECT_TRUE(context.options->nextAvailableReleaseNotes.isEmpty());
        EXPECT_FALSE(UpdateChecker::manualCheckPending);
    }
}

// The 302 carries a relative Location that resolves against the endpoint, so the follow-up request
// goes to /v2/check?x=1 on the same server.
TEST(UpdateCheckerNetworkTest, RedirectOnTheSameHostIsFollowedWithTheSameBody) {
    EditorTestContext context;
    FeedServer server;
    server.respond = [&](const FeedServer::Request& r) {
        if (r.path == "/api/check-updates")
            return FeedServer::response(302, "", "Location: /v2/check?x=1\r\n");
        return FeedServer::response(200, "<rss><channel/></rss>");
    };
    UpdateChecker checker(server.base());
    Heard heard(checker);
    // Two rounds: the second must start again at the endpoint instead of reusing the redirect
    // target, so round 2 expects requests 2 and 3 to go to the endpoint and to /v2/check?x=1.
    for (int round = 1; round <= 2; ++round) {
        heard.said.clear();
        checker.checkForUpdates(false);
        ASSERT_TRUE(heard.waitForVerdict());
        EXPECT_EQ(heard.said, QStringList{"up to date"});
        ASSERT_EQ(server.requests.size(), 2u * round);
        // Every check starts again at the endpoint.
        EXPECT_EQ(server.requests[2 * round - 2].path, "/api/check-updates");
        EXPECT_EQ(server.requests[2 * round - 1].path, "/v2/check?x=1");
        EXPECT_EQ(server.requests[2 * round - 1].method, "POST");
        // The redirected request repeats the first request's body byte for byte and stays a POST.
        EXPECT_EQ(server.requests[2 * round - 1].body, server.requests[0].body);
        ASSERT_TRUE(QTest::qWaitFor([&] { return checker.isCheckFinished(); }, 30000));
    }
    // An up-to-date verdict stores the running version, 4.8.7, as the known version.
    EXPECT_EQ(context.options->nextAvailableUpdateVer, "4.8.7");
}

// A redirect is followed only to the endpoint's own scheme, host and port, and at most
// kMaxRedirects times; anything else ends in a server error.
TEST(UpdateCheckerNetworkTest, RedirectsAreLimitedToFiveAndToTheEndpointsOrigin) {
    struct Case {
        const char* name;
        QString location; // %1: the server's port
        size_t requests;
    };
    const Case cases[] = {
        {"endless loop", "/api/check-updates?again", 1u + UpdateChecker::kMaxRedirects},
        {"another host name", "http://localhost:%1/api/check-updates", 1},
        {"another scheme", "https://127.0.0.1:%1/api/check-updates", 1},
        {"another port", "http://127.0.0.1:1/api/check-updates", 1},
    };
    for (const Case& c : cases) {
        EditorTestContext context;
        FeedServer server;
        // Only targets containing %1 get the server's port filled in; the other-port case keeps
        // port 1.
        const QString target = c.location.contains("%1") ? c.location.arg(server.port()) : c.location;
        const QByteArray location = target.toUtf8();
        server.respond = [&](const FeedServer::Request&) {
            return FeedServer::response(301, "", "Location: " + location + "\r\n");
        };
        UpdateChecker checker(server.base());
        Heard heard(checker);
        checker.checkForUpdates(false);
        ASSERT_TRUE(heard.waitForVerdict()) << c.name;
        EXPECT_EQ(heard.said, QStringList{"server error"}) << c.name;
        EXPECT_EQ(server.requests.size(), c.requests) << c.name;
        EXPECT_TRUE(QTest::qWaitFor([&] { return checker.isCheckFinished(); }, 30000)) << c.name;
    }
}

TEST(UpdateCheckerNetworkTest, ClosingDuringACheckAbortsItAndStoresNothing) {
    EditorTestContext context;
    context.options->nextAvailableUpdateVer = "kept";
    FeedServer server; // takes the request and never answers
    auto checker = std::make_unique<UpdateChecker>(server.base());
    Heard heard(*checker);
    checker->checkForUpdates(false);
    // Waits until the request is in flight, so that deleting the checker interrupts a live check.
    ASSERT_TRUE(QTest::qWaitFor([&] { return !server.requests.empty(); }, 30000));
    checker.reset();
    // Lets any queued signal or storing event arrive, so the checks below would see it if one were
    // sent.
    QCoreApplication::processEvents();
    EXPECT_TRUE(heard.said.isEmpty());
    EXPECT_EQ(context.options->nextAvailableUpdateVer, "kept");
}

TEST(UpdateCheckerNetworkTest, OversizedReplyIsRefused) {
    EditorTestContext context;
    FeedServer server;
    // About 3 MiB (3 << 20) of title text in an otherwise valid feed that would parse as up to
    // date, so a server error can only come from the reply's size.
    const QByteArray huge = "<rss><channel><title>" + QByteArray(3 << 20, 'a') + "</title></channel></rss>";
    server.respond = [&](const FeedServer::Request&) { return FeedServer::response(200, huge); };
    UpdateChecker checker(server.base());
    Heard heard(checker);
    checker.checkForUpdates(false);
    ASSERT_TRUE(heard.waitForVerdict());
    // Waits briefly, so a second report of the same failure would show up as an extra entry.
    QTest::qWait(20);
    EXPECT_EQ(heard.said, QStringList{"server error"});
}

} // namespace
