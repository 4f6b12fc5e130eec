// The update check: asks the product's update endpoint whether a newer version exists, reads the
// answering feed and keeps what it learns in the options, from where the editor offers the download and
// shows the release notes. The network work runs on a thread of its own; the results come back to the
// thread that made the checker through queued signals and are stored there, so the options are only ever
// written on the GUI thread that reads them.
#pragma once

#include <QByteArray>
#include <QNetworkReply>
#include <QObject>
#include <QString>
#include <QThread>
#include <QUrl>
#include <QXmlStreamReader>

#include <atomic>
#include <cstdint>

class BaseOptions;
class QNetworkAccessManager;

// The program's own version, the one feeds are compared with.
inline constexpr const char* kUpdateProgramVersion = "4.8.7";

// Parts split at '.', compared in order as base-10 integers; the sign of the result says which is newer
// (a > b: positive). Differing part counts or an unparsable part set error and give 0.
int compareVersionStrings(const QString& a, const QString& b, bool& error);

// The product's own download area: an https link whose host is the product's domain or one below it.
bool isTrustedDownloadLink(const QString& link);

// What the editor does about updates when it opens, decided from the options alone.
struct UpdateStartDecision {
    bool showUpdateMenu = false; // a newer version is known: offer it in the Updates menu
    bool showNotice = false;     // and show its release notes (stamp the shown time first)
    bool startCheck = false;     // nothing newer known and the last check is more than 7 days old
};
UpdateStartDecision decideUpdateOnEditorStart(const BaseOptions& options, const QString& programVersion,
                                              int64_t nowSeconds);
// "Update to version 4.9.0..."
QString updateActionText(const QString& version);

class UpdateCheckerThread : public QThread {
    Q_OBJECT
public:
    using QThread::QThread;
};

class UpdateChecker : public QObject {
    Q_OBJECT
public:
    // The product's endpoint (https); tests pass a loopback http server's base. Only the scheme, host and
    // port of endpointBase are used: the path is always kEndpointPath.
    static QUrl defaultEndpointBase();
    static constexpr const char* kEndpointPath = "/api/check-updates";
    static constexpr int kMaxRedirects = 5;

    explicit UpdateChecker(const QUrl& endpointBase = defaultEndpointBase());
    ~UpdateChecker() override;

    // The process-wide checker: one while an editor window exists, made and deleted by the window that
    // found none (the preferences dialog listens to it).
    static UpdateChecker* instance();
    static void setInstance(UpdateChecker* checker);
    // The endpoint the editor windows' checkers ask: the product's own unless a test points it at the
    // loopback address.
    static QUrl editorEndpointBase();
    static void setEditorEndpointBase(const QUrl& base);

    // GUI thread: stamps "LastUpdateCheckTime" and hands the check to the checker thread.
    void checkForUpdates(bool isManual);
    bool isCheckFinished() const { return checkFinished.load(); }
    QUrl endpointUrl() const;

    // What a feed says, decided by the first complete item.
    struct FeedResult {
        enum Kind { UpToDate, NewVersion, ServerError };
        Kind kind = UpToDate;
        QString version;
        QString downloadUrl;
        QString releaseNotesVer;
        QString releaseNotes;
    };
    // Reads the whole document the reader holds (no more data is coming).
    static FeedResult parseFeed(QXmlStreamReader& reader, const QString& programVersion);
    static FeedResult parseFeed(const QByteArray& document, const QString& programVersion);

    // Set by every manual check, cleared by a failed one: the preferences dialog's "Check Now" waits on it.
    static std::atomic<bool> manualCheckPending;

Q_SIGNALS:
    void currentVerUpToDate();
    void newVerAvailable(QString newAvailableVer, QString newVerDownloadURL, QString releaseNotesVer,
                         QString releaseNotes);
    void connectionError(QString error);
    void serverError();
    // Internal: queue the work onto the checker thread.
    void beforeCheckForUpdates();
    void terminateRequest();
    // Internal: a check's result has been said (queued after it); `served` is the latest request it
    // answers.
    void checkEnded(quint64 served);

public Q_SLOTS:
    // Storing slots: run on the GUI thread (queued), write the options.
    void onNewVerAvailable(QString newAvailableVer, QString newVerDownloadURL, QString releaseNotesVer,
                           QString releaseNotes);
    void onCurrentVerUpToDate();
    void onCheckError();

private Q_SLOTS:
    void onFeedReadyRead();
    void onFeedDownloadFinished();
    void onFeedError(QNetworkReply::NetworkError error);
    void checkForUpdates_priv();
    void onTerminateRequest();

private:
    void postRequest();
    void releaseReply();
    void finishWith(const FeedResult& result);
    // A redirect target is followed only on the endpoint's own scheme, host and port.
    bool redirectAllowed(const QUrl& target) const;

    UpdateCheckerThread* thread = nullptr;
    QObject* guiReceiver = nullptr; // lives on the making thread; the storing connections go through it
    QNetworkAccessManager* manager = nullptr;
    QNetworkReply* reply = nullptr;
    bool terminating = false;
    std::atomic<bool> checkFinished{true};
    std::atomic<quint64> requestedCheck{0}; // counted by checkForUpdates
    quint64 servedCheck = 0;                // checker thread: the latest request the running check answers
    const QUrl endpointBase;
    QUrl requestUrl;
    QByteArray requestBody;
    QXmlStreamReader feedReader;
    qint64 feedBytes_ = 0;
    int redirectCount = 0;
    bool errorReported = false; // one error signal per check, though the reply reports it twice
};
