/*
 * Checks a web feed for a newer release on a worker thread and records the result in the
 * application options on the GUI thread. checkForUpdates, called on the GUI thread, numbers the
 * request and emits beforeCheckForUpdates. That signal reaches checkForUpdates_priv on the worker
 * thread the checker was moved to, which posts the request, collects the body under a size cap,
 * judges redirects itself and parses the first feed item with parseFeed. Results travel back as
 * signals queued to guiReceiver, whose handlers write appOptions, and checkEnded sets
 * checkFinished only for the latest request. decideUpdateOnEditorStart later reads these options;
 * destruction asks the worker to abort and waits for its thread.
 */
#include "UpdateChecker.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QHostAddress>
#include <QNetworkAccessManager>
#include <QNetworkProxy>
#include <QNetworkProxyFactory>
#include <QNetworkRequest>
#include <QStringList>

#include <limits>

#include "app/Options.h"

// An atomic flag shared across threads. This file sets it on a manual request and clears it when a
// check fails.
std::atomic<bool> UpdateChecker::manualCheckPending{false};

namespace {

// GUI thread only.
UpdateChecker* processChecker = nullptr;

// A function-local static, built from defaultEndpointBase on first use. setEditorEndpointBase can
// replace it later, and its value does not depend on static initialisation order.
QUrl& editorEndpoint() {
    static QUrl base = UpdateChecker::defaultEndpointBase();
    return base;
}

// The download link must lead to this domain (or a host below it).
constexpr const char* kProductDomain = "zephraclarifier.com";
// Sent as the User-Agent header of every request, including each redirect hop.
constexpr const char* kUserAgent = "ZephraVideo/4.8.7";
// A feed is a few kilobytes; anything far larger is not ours and is not kept in memory.
constexpr qint64 kMaxFeedBytes = 1 << 20;
// A server that accepts and then says nothing must not keep a check open for the editor's lifetime.
constexpr int kTransferTimeoutMs = 30000;
constexpr int64_t kNoticeIntervalSeconds = 172800; // 2 days
constexpr int64_t kCheckIntervalSeconds = 604800;  // 7 days

// now - then > span, without overflow; a time in the future never qualifies.
bool elapsedMoreThan(int64_t now, int64_t then, int64_t span) {
    if (then > now) return false;
    // With then <= now, the unsigned difference cannot wrap: even then = INT64_MIN and now =
    // INT64_MAX give 2^64 - 1. Example: a reset stamp of 0 with now at 1,000,000 exceeds the
    // two-day span of 172,800 seconds.
    const uint64_t elapsed = static_cast<uint64_t>(now) - static_cast<uint64_t>(then);
    return elapsed > static_cast<uint64_t>(span);
}

int defaultPortFor(const QString& scheme) {
    return scheme == QLatin1String("https") ? 443 : 80;
}

bool isLoopbackHost(const QString& host) {
    // IP literals are tested with QHostAddress::isLoopback. Any other host counts as loopback only
    // if it is "localhost", in any letter case.
    QHostAddress address;
    if (address.setAddress(host)) return address.isLoopback();
    return host.compare(QLatin1String("localhost"), Qt::CaseInsensitive) == 0;
}

} // namespace

int compareVersionStrings(const QString& a, const QString& b, bool& error) {
    error = false;
    // Empty parts are kept, so "4..8" has an empty middle part that fails toInt and sets error.
    // Strings with different part counts cannot be compared: "4.8" against "4.8.7" sets error, and
    // so does an empty string against any dotted version.
    const QStringList partsA = a.split(QLatin1Char('.'), Qt::KeepEmptyParts);
    const QStringList partsB = b.split(QLatin1Char('.'), Qt::KeepEmptyParts);
    if (partsA.size() != partsB.size()) {
        error = true;
        return 0;
    }
    for (int i = 0; i < partsA.size(); ++i) {
        bool okA = false;
        bool okB = false;
        // Parts are parsed as int and then widened, so va - vb cannot overflow int64; the
        // difference is then clamped to int. Example: "4.8.7" against "4.10.0" returns 8 - 10 =
        // -2. Only the sign is meant to be used.
        const int64_t va = partsA[i].toInt(&okA, 10);
        const int64_t vb = partsB[i].toInt(&okB, 10);
        if (!okA || !okB) {
            error = true;
            return 0;
        }
        if (va != vb) {
            const int64_t diff = va - vb;
            if (diff > std::numeric_limits<int>::max()) return std::numeric_limits<int>::max();
            if (diff < std::numeric_limits<int>::min()) return std::numeric_limits<int>::min();
            return static_cast<int>(diff);
        }
    }
    return 0;
}

bool isTrustedDownloadLink(const QString& link) {
    // The scheme is checked on the raw text: "HTTPS://" is not what our feed writes.
    if (!link.startsWith(QLatin1String("https://"))) return false;
    const QUrl url(link, QUrl::StrictMode);
    if (!url.isValid() || url.scheme() != QLatin1String("https") || !url.userInfo().isEmpty()) return false;
    const QString host = url.host().toLower();
    const QString domain = QLatin1String(kProductDomain);
    return host == domain || host.endsWith(QLatin1Char('.') + domain);
}

UpdateStartDecision decideUpdateOnEditorStart(const BaseOptions& options, const QString& programVersion,
                                              int64_t nowSeconds) {
    UpdateStartDecision decision;
    // With update checking off, the decision stays as it was default-constructed.
    if (!options.checkForUpdates) return decision;
    bool error = false;
    // An empty or malformed stored version sets error and falls through to the check timing below.
    // Example: a stored "4.9.0" against program version "4.8.7" gives 1 > 0, so the update menu
    // shows.
    const int newer = compareVersionStrings(options.nextAvailableUpdateVer, programVersion, error);
    if (newer > 0 && !error) {
        decision.showUpdateMenu = true;
        // The notice needs non-empty notes, a notes version that is not marked skipped, and more
        // than two days since it was last shown. onNewVerAvailable resets the shown time to 0 when
        // the notes version changes, so new notes become due at once.
        decision.showNotice =
            !options.nextAvailableReleaseNotes.isEmpty() &&
            options.lastSkippedReleaseNotesVer != options.nextAvailableReleaseNotesVer &&
            elapsedMoreThan(nowSeconds, options.lastReleaseNotesShownTime, kNoticeIntervalSeconds);
        // While a newer version is stored, no new check is started.
        return decision;
    }
    // When the program is up to date or no version is known, the next check runs once more than
    // seven days have passed since lastUpdateCheckTime.
    decision.startCheck = elapsedMoreThan(nowSeconds, options.lastUpdateCheckTime, kCheckIntervalSeconds);
    return decision;
}

QString updateActionText(const QString& version) {
    // Builds the menu text, for example "Update to version 4.9.0..."; only the leading phrase is
    // translated.
    return QCoreApplication::translate("MainMenu", "Update to version") + QLatin1Char(' ') + version +
           QLatin1String("...");
}

QUrl UpdateChecker::defaultEndpointBase() {
    return QUrl(QStringLiteral("https://www.zephraclarifier.com"));
}

// A process-wide pointer that setInstance sets. The destructor clears it when it points at the
// checker being destroyed.
UpdateChecker* UpdateChecker::instance() {
    return processChecker;
}

void UpdateChecker::setInstance(UpdateChecker* checker) {
    processChecker = checker;
}

QUrl UpdateChecker::editorEndpointBase() {
    return editorEndpoint();
}

void UpdateChecker::setEditorEndpointBase(const QUrl& base) {
    editorEndpoint() = base;
}

// Runs on the thread that reads the options. guiReceiver is created here, so it stays on this
// thread while the checker itself moves to the worker.
UpdateChecker::UpdateChecker(const QUrl& endpointBase) : endpointBase(endpointBase) {
    guiReceiver = new QObject();
    // The results are stored on the making (GUI) thread, where the options are read; the check counts as
    // finished only once its result is stored, so a reader that sees it finished sees the stored values
    // (and only the latest check's end counts: an earlier one's result may arrive after a new start).
    connect(
        this, &UpdateChecker::newVerAvailable, guiReceiver,
        [this](QString ver, QString url, QString notesVer, QString notes) {
            onNewVerAvailable(ver, url, notesVer, notes);
        },
        Qt::QueuedConnection);
    connect(
        this, &UpdateChecker::currentVerUpToDate, guiReceiver, [this] { onCurrentVerUpToDate(); },
        Qt::QueuedConnection);
    connect(
        this, &UpdateChecker::connectionError, guiReceiver, [this](QString) { onCheckError(); },
        Qt::QueuedConnection);
    connect(
        this, &UpdateChecker::serverError, guiReceiver, [this] { onCheckError(); }, Qt::QueuedConnection);

    connect(
        this, &UpdateChecker::checkEnded, guiReceiver,
        [this](quint64 served) {
            // served is the request number the worker took when it started. An older reply that
            // ends after checkForUpdates has bumped requestedCheck leaves checkFinished false.
            if (served == requestedCheck.load()) checkFinished = true;
        },
        Qt::QueuedConnection);

    // From moveToThread on, signals emitted from the GUI thread and connected to the checker's own
    // slots run on the worker's event loop.
    thread = new UpdateCheckerThread();
    thread->setObjectName(QStringLiteral("UpdateCheckerThread"));
    moveToThread(thread);
    connect(this, &UpdateChecker::beforeCheckForUpdates, this, &UpdateChecker::checkForUpdates_priv);
    connect(this, &UpdateChecker::terminateRequest, this, &UpdateChecker::onTerminateRequest);
    // The thread is started last, once every connection is in place.
    thread->start(QThread::InheritPriority);
}

UpdateChecker::~UpdateChecker() {
    // Cleared first, so instance() no longer hands out a checker that is being destroyed.
    if (processChecker == this) processChecker = nullptr;
    // This signal is queued to the worker, which aborts the reply, deletes the manager on its own
    // thread and quits. wait() blocks until that loop has ended.
    Q_EMIT terminateRequest();
    thread->wait();
    delete thread;
    // Results still queued for the GUI thread die with their receiver.
    delete guiReceiver;
}

QUrl UpdateChecker::endpointUrl() const {
    // Only the scheme, host and port are taken from the base; any path, query or user info in it
    // is dropped, and the path is set to kEndpointPath. A base without a port gives -1, which
    // leaves the port unset.
    QUrl url;
    url.setScheme(endpointBase.scheme());
    url.setHost(endpointBase.host());
    url.setPort(endpointBase.port());
    url.setPath(QLatin1String(kEndpointPath));
    return url;
}

void UpdateChecker::checkForUpdates(bool isManual) {
    // Each call gets a new request number; only a checkEnded that carries this number sets
    // checkFinished again.
    checkFinished = false;
    ++requestedCheck;
    if (isManual) manualCheckPending = true;
    // The check time is stamped at request time, so even a failing check delays the next automatic
    // one by seven days.
    if (appOptions) appOptions->lastUpdateCheckTime = QDateTime::currentSecsSinceEpoch();
    Q_EMIT beforeCheckForUpdates();
}

void UpdateChecker::checkForUpdates_priv() {
    // terminating is set by onTerminateRequest on this same thread; after that, no new request
    // starts.
    if (terminating) return;
    // A check already in flight answers this request too.
    servedCheck = requestedCheck.load();
    // Only one reply exists at a time; a new one is posted only after releaseReply has cleared
    // this pointer.
    if (reply) return;
    // Created lazily on the worker thread, so the manager and its replies live on that thread.
    if (!manager) manager = new QNetworkAccessManager();
    // The body stays the same for every hop of a redirect chain. redirectCount and errorReported
    // start afresh for each new check.
    requestBody = QByteArray("product=ZephraVideo\nversion=") + kUpdateProgramVersion + "\nplatform=linux\n";
    requestUrl = endpointUrl();
    redirectCount = 0;
    errorReported = false;
    // Loopback endpoints bypass any proxy. Otherwise the first system proxy for the URL is used;
    // an empty list leaves the manager's current proxy setting unchanged.
    if (isLoopbackHost(requestUrl.host())) {
        manager->setProxy(QNetworkProxy(QNetworkProxy::NoProxy));
    } else {
        const QList<QNetworkProxy> proxies = QNetworkProxyFactory::systemProxyForQuery(
            QNetworkProxyQuery(requestUrl, QNetworkProxyQuery::UrlRequest));
        if (!proxies.isEmpty()) manager->setProxy(proxies.first());
    }
    postRequest();
}

void UpdateChecker::postRequest() {
    if (terminating) return;
    // The reader and the byte count restart for every request, so the body of a redirect response
    // is not mixed into the next hop's feed.
    feedReader.clear();
    feedBytes_ = 0;
    QNetworkRequest request(requestUrl);
    request.setHeader(QNetworkRequest::UserAgentHeader, QLatin1String(kUserAgent));
    request.setHeader(QNetworkRequest::ContentTypeHeader, QLatin1String("application/octet-stream"));
    // Redirects are judged here (count, scheme and host), never followed by the toolkit.
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::ManualRedirectPolicy);
    // After 30 seconds with no data moving, the transfer is aborted and the reply reports an
    // error, which then ends the check through finished.
    request.setTransferTimeout(kTransferTimeoutMs);
    reply = manager->post(request, requestBody);
    // The handlers compare sender() with reply, so signals from a reply that has already been
    // released are ignored.
    connect(reply, &QNetworkReply::readyRead, this, &UpdateChecker::onFeedReadyRead);
    connect(reply, &QNetworkReply::finished, this, &UpdateChecker::onFeedDownloadFinished);
    connect(reply, &QNetworkReply::errorOccurred, this, &UpdateChecker::onFeedError);
}

void UpdateChecker::releaseReply() {
    if (!reply) return;
    // Disconnecting first means that the signals abort() emits afterwards reach no handler.
    // deleteLater is used because this may run inside one of the reply's own signals.
    disconnect(reply, nullptr, this, nullptr);
    reply->deleteLater();
    reply = nullptr;
}

void UpdateChecker::onFeedReadyRead() {
    if (terminating || !reply || sender() != reply) return;
    const QByteArray bytes = reply->readAll();
    // The count is cumulative over the whole response. Chunks of 600,000 and 500,000 bytes cross
    // the 1,048,576-byte cap on the second chunk, and that chunk is not kept.
    feedBytes_ += bytes.size();
    if (feedBytes_ > kMaxFeedBytes) {
        // Too much to be a feed: stop reading and give up on this check.
        QNetworkReply* oversized = reply;
        releaseReply();
        oversized->abort();
        if (!errorReported) {
            errorReported = true;
            Q_EMIT serverError();
        }
        Q_EMIT checkEnded(servedCheck);
        return;
    }
    feedReader.addData(bytes);
}

void UpdateChecker::onFeedDownloadFinished() {
    if (terminating || !reply || sender() != reply) return;
    const QUrl target = reply->attribute(QNetworkRequest::RedirectionTargetAttribute).toUrl();
    // A failed reply may already have reported through errorOccurred; onFeedError reports only
    // once per check.
    if (reply->error() != QNetworkReply::NoError) {
        onFeedError(reply->error());
    } else if (target.isEmpty()) {
        // Without a redirect, the whole accumulated body is parsed. A body that was cut short only
        // ends the document early.
        finishWith(parseFeed(feedReader, QLatin1String(kUpdateProgramVersion)));
    } else {
        // A relative target resolves against the current hop, so "/feed" keeps the hop's scheme
        // and host.
        const QUrl next = requestUrl.resolved(target);
        // redirectCount grows before the test, so at most kMaxRedirects hops are followed. Each
        // hop must keep the configured endpoint's scheme, host and port. An allowed hop returns
        // without checkEnded, which leaves the check open.
        if (++redirectCount <= kMaxRedirects && redirectAllowed(next)) {
            requestUrl = next;
            releaseReply();
            postRequest();
            return;
        }
        // A refused redirect counts as a server error.
        FeedResult refused;
        refused.kind = FeedResult::ServerError;
        finishWith(refused);
    }
    // The check ends carrying the request number that this run serves. That number may be newer
    // than the one the run started with, if another request arrived while it was in flight.
    Q_EMIT checkEnded(servedCheck);
    releaseReply();
}

void UpdateChecker::onFeedError(QNetworkReply::NetworkError error) {
    if (terminating) return;
    // The reply reports a failure through both its error and its end; listeners hear it once.
    if (!errorReported) {
        errorReported = true;
        // ContentOperationNotPermittedError maps to serverError. Every other code is a
        // connectionError carrying the reply's message, or an empty message when the reply has
        // already been released.
        if (error == QNetworkReply::ContentOperationNotPermittedError)
            Q_EMIT serverError();
        else
            Q_EMIT connectionError(reply ? reply->errorString() : QString());
    }
    // The check ends with the reply's end (onFeedDownloadFinished), which follows every error.
}

void UpdateChecker::finishWith(const FeedResult& result) {
    // Runs on the worker thread; these signals are queued to guiReceiver on the GUI thread.
    switch (result.kind) {
    case FeedResult::NewVersion:
        Q_EMIT newVerAvailable(result.version, result.downloadUrl, result.releaseNotesVer,
                               result.releaseNotes);
        break;
    case FeedResult::UpToDate:
        Q_EMIT currentVerUpToDate();
        break;
    case FeedResult::ServerError:
        // errorReported keeps a server error from being announced twice within one check.
        if (!errorReported) {
            errorReported = true;
            Q_EMIT serverError();
        }
        break;
    }
}

bool UpdateChecker::redirectAllowed(const QUrl& target) const {
    if (!target.isValid()) return false;
    const QString scheme = endpointBase.scheme().toLower();
    if (target.scheme().toLower() != scheme) return false;
    if (target.host().compare(endpointBase.host(), Qt::CaseInsensitive) != 0) return false;
    const int port = defaultPortFor(scheme);
    return target.port(port) == endpointBase.port(port);
}

void UpdateChecker::onTerminateRequest() {
    // Set first, so that any handler still running on this thread returns early.
    terminating = true;
    // The reply is released before abort, so the aborted reply's signals reach no handler.
    if (reply) {
        QNetworkReply* inFlight = reply;
        releaseReply();
        inFlight->abort();
    }
    // The manager is deleted on the thread that created it.
    delete manager;
    manager = nullptr;
    // Ends the worker's event loop, which lets the destructor's wait() return.
    thread->quit();
}

UpdateChecker::FeedResult UpdateChecker::parseFeed(const QByteArray& document,
                                                   const QString& programVersion) {
    // Parses a complete document in one pass; the stream overload below does the work.
    QXmlStreamReader reader(document);
    return parseFeed(reader, programVersion);
}

UpdateChecker::FeedResult UpdateChecker::parseFeed(QXmlStreamReader& reader, const QString& programVersion) {
    QString current;
    QString title, link, pubDate, notesVer, notes;
    QString enclosureUrl, enclosureVersion, enclosureType;
    FeedResult result;
    // current holds the most recent start tag and is not reset at end tags. Whitespace-only text
    // between tags is skipped, so formatting does not land in a field.
    while (!reader.atEnd()) {
        const QXmlStreamReader::TokenType token = reader.readNext();
        if (token == QXmlStreamReader::StartElement) {
            current = reader.name().toString();
            const QXmlStreamAttributes attributes = reader.attributes();
            // Each item starts its fields afresh, so values from an earlier partial item are not
            // carried over.
            if (current == QLatin1String("item")) {
                title.clear();
                link.clear();
                pubDate.clear();
                enclosureUrl.clear();
                enclosureVersion.clear();
                enclosureType.clear();
                notes.clear();
            } else if (current == QLatin1String("enclosure")) {
                enclosureUrl = attributes.value(QLatin1String("url")).toString().trimmed();
                const QString version = attributes.value(QLatin1String("version")).toString().trimmed();
                // An empty version attribute keeps whatever version was already read.
                if (!version.isEmpty()) enclosureVersion = version;
                enclosureType = attributes.value(QLatin1String("type")).toString().trimmed();
            } else if (current == QLatin1String("releaseNotes")) {
                notesVer = attributes.value(QLatin1String("version")).toString().trimmed();
                notes.clear();
            }
        } else if (token == QXmlStreamReader::Characters) {
            if (reader.isWhitespace()) continue;
            // Text chunks are trimmed and then appended. Text split by entities or CDATA still
            // joins into one value, but without the spaces at the chunk edges.
            const QString text = reader.text().toString().trimmed();
            if (current == QLatin1String("title"))
                title += text;
            else if (current == QLatin1String("link"))
                link += text;
            else if (current == QLatin1String("pubDate"))
                pubDate += text;
            else if (current == QLatin1String("releaseNotes"))
                notes += text;
        } else if (token == QXmlStreamReader::EndElement && reader.name() == QLatin1String("item")) {
            // The first complete item decides. Only our own https download area is ever offered.
            if (!isTrustedDownloadLink(link) || enclosureUrl.isEmpty() || enclosureVersion.isEmpty()) {
                // An item that lacks a link accepted by isTrustedDownloadLink, an enclosure url or
                // an enclosure version makes the whole feed a server error; later items are not
                // looked at.
                result.kind = FeedResult::ServerError;
                return result;
            }
            bool error = false;
            // A negative result means the program is older: "4.8.7" against "4.9.0" gives 8 - 9 =
            // -1, which is a NewVersion. An equal or older feed version leaves result at its
            // default kind, and a different shape such as "4.9" sets error.
            const int order = compareVersionStrings(programVersion, enclosureVersion, error);
            if (error) {
                result.kind = FeedResult::ServerError;
            } else if (order < 0) {
                result.kind = FeedResult::NewVersion;
                result.version = enclosureVersion;
                // The offered download address is the item's link, not the enclosure url.
                result.downloadUrl = link;
                result.releaseNotesVer = notesVer;
                result.releaseNotes = notes;
            }
            return result;
        }
    }
    // Running out of data in the middle of the document is not treated as an error here, so a feed
    // with no complete item gives the default result. Any other XML error makes it a server error.
    if (reader.hasError() && reader.error() != QXmlStreamReader::PrematureEndOfDocumentError)
        result.kind = FeedResult::ServerError;
    return result;
}

void UpdateChecker::onNewVerAvailable(QString newAvailableVer, QString newVerDownloadURL,
                                      QString releaseNotesVer, QString releaseNotes) {
    // Runs on the GUI thread through guiReceiver; without options, nothing is stored.
    if (!appOptions) return;
    appOptions->nextAvailableUpdateVer = newAvailableVer;
    appOptions->nextAvailableUpdateUrl = newVerDownloadURL;
    // A different notes version resets the shown time to 0, so the notice is due at the next
    // editor start. lastSkippedReleaseNotesVer is left alone, so a version that was already
    // skipped stays skipped.
    if (appOptions->nextAvailableReleaseNotesVer != releaseNotesVer)
        appOptions->lastReleaseNotesShownTime = 0;
    appOptions->nextAvailableReleaseNotesVer = releaseNotesVer;
    appOptions->nextAvailableReleaseNotes = releaseNotes;
}

void UpdateChecker::onCurrentVerUpToDate() {
    if (!appOptions) return;
    // Storing the program's own version makes compareVersionStrings return 0 at the next start. No
    // menu then shows, and checks follow the seven-day interval.
    appOptions->nextAvailableUpdateVer = QLatin1String(kUpdateProgramVersion);
    appOptions->nextAvailableUpdateUrl.clear();
    appOptions->nextAvailableReleaseNotesVer.clear();
    appOptions->nextAvailableReleaseNotes.clear();
}

void UpdateChecker::onCheckError() {
    // Cleared even when there are no options, which ends any pending manual request.
    manualCheckPending = false;
    if (!appOptions) return;
    // An empty stored version cannot be compared, so the next editor start shows nothing and
    // decides on a new check by time alone.
    appOptions->nextAvailableUpdateVer.clear();
    appOptions->nextAvailableUpdateUrl.clear();
    appOptions->nextAvailableReleaseNotesVer.clear();
    appOptions->nextAvailableReleaseNotes.clear();
}
