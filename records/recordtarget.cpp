#include "recordtarget.h"

#include <QRegularExpression>
#include <QUrl>

RecordTarget RecordTarget::parse(const QString &text)
{
    RecordTarget target;
    const QString trimmed = text.trimmed();
    if (trimmed.isEmpty())
        return target;

    static const QRegularExpression scheme(QStringLiteral("^([A-Za-z][A-Za-z0-9+.-]*)://"));
    const QRegularExpressionMatch match = scheme.match(trimmed);
    if (!match.hasMatch()) {
        target.targetKind = TARGET_FILE;
        target.path = trimmed;
        return target;
    }

    target.targetKind = TARGET_INVALID;
    const QString schemeName = match.captured(1).toLower();
    if (schemeName != QLatin1String("postgresql") && schemeName != QLatin1String("postgres")) {
        target.errorText = QStringLiteral("unknown record target scheme \"%1\", expected postgresql://").arg(schemeName);
        return target;
    }

    const QUrl url(trimmed, QUrl::StrictMode);
    if (!url.isValid() || url.host().isEmpty()) {
        // QUrl's own message quotes the input, password included.
        target.errorText = QStringLiteral("record server URL is not postgresql://user[:password]@host[:port]/dbname");
        return target;
    }
    const QString db = url.path(QUrl::FullyDecoded).mid(1);
    if (db.isEmpty() || db.contains(QLatin1Char('/'))) {
        target.errorText = QStringLiteral("record server URL names no database: postgresql://user@host[:port]/dbname");
        return target;
    }
    if (url.hasQuery() || url.hasFragment()) {
        target.errorText = QStringLiteral("record server URL takes no options after the database name");
        return target;
    }
    target.targetKind = TARGET_SERVER;
    target.userName = url.userName(QUrl::FullyDecoded);
    target.pass = url.password(QUrl::FullyDecoded);
    target.hostName = url.host(QUrl::FullyDecoded);
    target.portNumber = url.port(DEFAULT_PORT);
    target.dbName = db;
    return target;
}

QString RecordTarget::displayText() const
{
    if (targetKind == TARGET_FILE)
        return path;
    if (targetKind != TARGET_SERVER)
        return QString();
    QUrl url;
    url.setScheme(QStringLiteral("postgresql"));
    url.setUserName(userName);
    url.setHost(hostName);
    url.setPort(portNumber);
    url.setPath(QLatin1Char('/') + dbName);
    return url.toString(QUrl::RemovePassword);
}

QString RecordTarget::redact(const QString &text) const
{
    if (pass.isEmpty())
        return text;
    QString out = text;
    out.replace(pass, QStringLiteral("***"));
    // The URL form of the password too, as an echoed URL would carry it.
    const QString encoded = QString::fromUtf8(QUrl::toPercentEncoding(pass));
    if (encoded != pass)
        out.replace(encoded, QStringLiteral("***"));
    return out;
}
