#ifndef RECORDTARGET_H
#define RECORDTARGET_H

#include <QString>

// Where production records go: a local SQLite file, or a PostgreSQL server given as
// postgresql://user[:password]@host[:port]/dbname. With a server, records are still committed
// to a local file first and forwarded from there.
class RecordTarget
{
public:
    enum TargetKind { TARGET_NONE, TARGET_FILE, TARGET_SERVER, TARGET_INVALID };

    static constexpr int DEFAULT_PORT = 5432;

    RecordTarget() = default;
    // An empty text is no target; anything that starts with a URL scheme must be a valid
    // server URL; anything else is a file path.
    static RecordTarget parse(const QString &text);

    TargetKind kind() const { return targetKind; }
    bool isServer() const { return targetKind == TARGET_SERVER; }
    bool isFile() const { return targetKind == TARGET_FILE; }
    bool isValid() const { return targetKind == TARGET_FILE || targetKind == TARGET_SERVER; }
    // Why parse() refused the text; never contains the password.
    QString error() const { return errorText; }

    QString filePath() const { return path; }
    QString user() const { return userName; }
    // Empty: libpq finds it (PGPASSWORD, PGPASSFILE).
    QString password() const { return pass; }
    QString host() const { return hostName; }
    int port() const { return portNumber; }
    QString database() const { return dbName; }

    // The target as the operator may see it in logs and status lines: the URL without password.
    QString displayText() const;
    // A text that may carry the password with every occurrence of it masked.
    QString redact(const QString &text) const;

private:
    TargetKind targetKind = TARGET_NONE;
    QString errorText;
    QString path;
    QString userName;
    QString pass;
    QString hostName;
    int portNumber = DEFAULT_PORT;
    QString dbName;
};

#endif // RECORDTARGET_H
