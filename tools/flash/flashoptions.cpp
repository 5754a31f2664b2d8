#include "flashoptions.h"

#include "errorcodes.h"
#include "resultmessage.h"

#include <QCommandLineOption>
#include <QCommandLineParser>
#include <QFile>
#include <QFileInfo>
#include <QSet>
#include <QStandardPaths>
#include <QSysInfo>

#include <sys/stat.h>

namespace {

const QString OptHelp = QStringLiteral("help");
const QString OptPort = QStringLiteral("port");
const QString OptFile = QStringLiteral("file");
const QString OptBaudrate = QStringLiteral("baudrate");
const QString OptContinuous = QStringLiteral("continuous");
const QString OptErase = QStringLiteral("erase");
const QString OptJson = QStringLiteral("json");
const QString OptProgress = QStringLiteral("progress");
const QString OptLoaderDir = QStringLiteral("loader-dir");
const QString OptRecord = QStringLiteral("record");
const QString OptLocalRecord = QStringLiteral("local-record");
const QString OptHost = QStringLiteral("host");

void addOptions(QCommandLineParser &parser)
{
    parser.setApplicationDescription(QStringLiteral(
        "Writes up to four firmware images into the chips on one or more serial lines, all lines\n"
        "in parallel, or erases their whole flash. Each line runs the same dialogue as a port row\n"
        "of the window; the window's settings and counters are neither read nor written."));
    parser.addOptions({
        {{QStringLiteral("h"), OptHelp}, QStringLiteral("Displays this help.")},
        {OptPort,
         QStringLiteral("Serial line to a chip: a system name (ttyUSB0 means /dev/ttyUSB0) or a device "
                        "path. Repeat for more lines; each line may be given once."),
         QStringLiteral("NAME")},
        {OptFile,
         QStringLiteral("Image file and its flash start address, split at the last '@'. ADDR is "
                        "hexadecimal with or without 0x, 4 KB aligned. Up to 4 files; each file and "
                        "each address may be given once."),
         QStringLiteral("PATH@ADDR")},
        {OptBaudrate,
         QStringLiteral("Line speed for the images, %1 to %2 (default %3).")
             .arg(UserConfig::BAUDRATE_MIN)
             .arg(UserConfig::BAUDRATE_MAX)
             .arg(UserConfig::BAUDRATE_DEFAULT),
         QStringLiteral("N")},
        {OptContinuous,
         QStringLiteral("Keep serving every line: after each chip wait for the next one, until "
                        "SIGINT or SIGTERM; then print a summary per line.")},
        {OptErase, QStringLiteral("Erase each chip's whole flash instead of downloading; files are optional.")},
        {OptJson, QStringLiteral("Print one JSON object per line instead of text.")},
        {OptProgress, QStringLiteral("Also print the progress of every image transfer.")},
        {OptLoaderDir,
         QStringLiteral("Folder with the chip vendor's RAM loaders under the built-in names (ramcode_zr740a.bin ...). "
                        "A loader that is missing, unreadable, empty or over 256 KiB fails the run with 0x0303 "
                        "before anything is sent."),
         QStringLiteral("DIR")},
        {OptRecord,
         QStringLiteral("Also write every run to this production record file (SQLite, created when missing), "
                        "or to the line's PostgreSQL server given as postgresql://user[:password]@host[:port]/dbname "
                        "(the password may also come from PGPASSWORD or PGPASSFILE); zdz-report reads either."),
         QStringLiteral("FILE|URL")},
        {OptLocalRecord,
         QStringLiteral("With a server as --record: the local file where every run is committed first and waits "
                        "until the server has it (default records.sqlite in zdz-flash's data folder, "
                        "~/.local/share/zdz-flash)."),
         QStringLiteral("FILE")},
        {OptHost,
         QStringLiteral("The name of this PC in the record (default the machine's host name)."), QStringLiteral("NAME")},
    });
}

bool isCharacterDevice(const QString &path)
{
    struct stat info;
    return ::stat(QFile::encodeName(path).constData(), &info) == 0 && S_ISCHR(info.st_mode);
}

} // namespace

QString FlashOptions::helpText()
{
    QCommandLineParser parser;
    addOptions(parser);
    return parser.helpText()
           + QStringLiteral(
               "\nOutput (stdout, flushed after each line):\n"
               "  a start line per port, progress lines with --progress, a result line per chip\n"
               "  with the result code and its message, and a summary of passes and fails per port.\n"
               "  --json prints the same as one object per line: \"port\" and \"event\" (\"start\",\n"
               "  \"progress\", \"result\" or \"summary\"); a result adds \"chip\", \"pass\", \"code\"\n"
               "  and \"message\", progress \"file\" and \"progress\", a summary \"passed\" and \"failed\".\n"
               "\nA record file that cannot be opened is reported on stderr; the chips are flashed anyway.\n"
               "With a server as --record, runs wait in the local file while the server is down or refuses\n"
               "them and are delivered, oldest first and once each, as soon as it takes them again (also by\n"
               "the next zdz-flash run); stderr says once why they wait, and at the end how many still do.\n"
               "\nExit status:\n"
               "  0  every run passed\n"
               "  1  any run failed, or a run was interrupted before its result\n"
               "  2  the arguments are wrong; nothing was sent on any line. stderr then reads\n"
               "     \"error 0xCODE: message\":\n"
               "     0x0101 unreadable arguments, more than 4 files, --erase with --continuous,\n"
               "            --record given twice, empty or a wrong server URL, --local-record\n"
               "            without a server, --host empty\n"
               "     0x0102 no port, or no file for a download\n"
               "     0x0104 a port that does not exist or is given twice\n"
               "     0x0105 a speed that is not a number in range\n"
               "     0x0106 a file that does not exist, cannot be read or is given twice\n"
               "     0x0107 an address that is not 32-bit hexadecimal, not 4 KB aligned or given twice\n"
               "\nExample:\n"
               "  zdz-flash --port ttyUSB0 --port ttyUSB1 --file boot.bin@0 --file app.bin@0x8000 "
               "--baudrate 921600\n");
}

QString FlashOptions::errorMessage() const
{
    QString message = ErrorCodes::errorString(code);
    if (code == ErrorCodes::RESULT_ARG_BAUDRATE_INVALID)
        message = message.arg(UserConfig::BAUDRATE_MIN).arg(UserConfig::BAUDRATE_MAX);
    return message;
}

bool FlashOptions::parse(const QStringList &arguments)
{
    *this = FlashOptions();

    QCommandLineParser parser;
    addOptions(parser);
    if (!readCommandLine(parser, arguments))
        return help;
    if (!parser.positionalArguments().isEmpty())
        return fail(ErrorCodes::RESULT_ARGS_PARSE_FAILED,
                    QStringLiteral("unexpected argument: %1").arg(parser.positionalArguments().constFirst()));

    continuousMode = parser.isSet(OptContinuous);
    eraseMode = parser.isSet(OptErase);
    jsonOutput = parser.isSet(OptJson);
    progressOutput = parser.isSet(OptProgress);
    const QStringList records = parser.values(OptRecord);
    // The value is not echoed: a server URL may carry a password.
    if (records.size() > 1 || (records.size() == 1 && records.constFirst().isEmpty()))
        return fail(ErrorCodes::RESULT_ARGS_PARSE_FAILED, QStringLiteral("--record given twice or empty"));
    target = RecordTarget::parse(records.value(0));
    if (target.kind() == RecordTarget::TARGET_INVALID)
        return fail(ErrorCodes::RESULT_ARGS_PARSE_FAILED, QStringLiteral("--record: %1").arg(target.error()));
    const QStringList locals = parser.values(OptLocalRecord);
    if (locals.size() > 1 || (locals.size() == 1 && (locals.constFirst().isEmpty() || !target.isServer())))
        return fail(ErrorCodes::RESULT_ARGS_PARSE_FAILED,
                    QStringLiteral("--local-record: once, with a server as --record"));
    if (target.isServer())
        recordPath = locals.isEmpty() ? QStandardPaths::writableLocation(QStandardPaths::AppDataLocation)
                                            + QStringLiteral("/records.sqlite")
                                      : locals.constFirst();
    else
        recordPath = target.filePath();
    const QStringList hosts = parser.values(OptHost);
    if (hosts.size() > 1 || (hosts.size() == 1 && hosts.constFirst().trimmed().isEmpty()))
        return fail(ErrorCodes::RESULT_ARGS_PARSE_FAILED, QStringLiteral("--host: once, not empty"));
    host = hosts.isEmpty() ? QSysInfo::machineHostName() : hosts.constFirst().trimmed();
    // An erase is a single run per chip: there is no next chip to wait for.
    if (eraseMode && continuousMode)
        return fail(ErrorCodes::RESULT_ARGS_PARSE_FAILED, QStringLiteral("--erase cannot run --continuous"));

    const QStringList givenLoaderDirs = parser.values(OptLoaderDir);
    if (givenLoaderDirs.size() > 1)
        return fail(ErrorCodes::RESULT_ARGS_PARSE_FAILED,
                    QStringLiteral("loader-dir: %1").arg(givenLoaderDirs.join(QLatin1Char(' '))));
    if (!givenLoaderDirs.isEmpty())
        loaders = QFileInfo(givenLoaderDirs.constFirst()).absoluteFilePath();

    const QStringList givenPorts = parser.values(OptPort);
    const QStringList givenFiles = parser.values(OptFile);
    if (givenFiles.size() > MAX_FILES)
        return fail(ErrorCodes::RESULT_ARGS_PARSE_FAILED, QStringLiteral("at most %1 files").arg(MAX_FILES));
    if (givenPorts.isEmpty())
        return fail(ErrorCodes::RESULT_ARGS_MISSING, QStringLiteral("no --port given"));
    if (givenFiles.isEmpty() && !eraseMode)
        return fail(ErrorCodes::RESULT_ARGS_MISSING, QStringLiteral("no --file given"));

    return checkPorts(givenPorts) && checkBaudrate(parser.values(OptBaudrate)) && checkFiles(givenFiles);
}

bool FlashOptions::checkPorts(const QStringList &given)
{
    QSet<QString> seen;
    for (const QString &name : given) {
        const QString device = ResultMessage::deviceForPort(name);
        if (name.isEmpty() || !isCharacterDevice(device))
            return fail(ErrorCodes::RESULT_ARG_PORT_INVALID, QStringLiteral("port: %1").arg(name));
        // Two workers on one line would garble each other's dialogue.
        const QString identity = QFileInfo(device).canonicalFilePath();
        if (seen.contains(identity))
            return fail(ErrorCodes::RESULT_ARG_PORT_INVALID, QStringLiteral("port given twice: %1").arg(name));
        seen.insert(identity);
        ports.append(name);
        devices.append(device);
    }
    return true;
}

bool FlashOptions::checkBaudrate(const QStringList &given)
{
    if (given.isEmpty())
        return true;
    const QString text = given.constLast();
    bool ok = given.size() == 1 && !text.isEmpty();
    for (const QChar c : text)
        ok = ok && c >= QLatin1Char('0') && c <= QLatin1Char('9');
    const qulonglong value = ok ? text.toULongLong(&ok, 10) : 0;
    if (!ok || value < UserConfig::BAUDRATE_MIN || value > UserConfig::BAUDRATE_MAX)
        return fail(ErrorCodes::RESULT_ARG_BAUDRATE_INVALID,
                    QStringLiteral("baudrate: %1").arg(given.join(QLatin1Char(' '))));
    speed = static_cast<quint32>(value);
    return true;
}

bool FlashOptions::checkFiles(const QStringList &given)
{
    QSet<QString> seenFiles;
    QSet<quint32> seenAddresses;
    for (const QString &spec : given) {
        const int at = spec.lastIndexOf(QLatin1Char('@'));
        const QString path = at < 0 ? spec : spec.left(at);
        const QFileInfo info(path);
        if (path.isEmpty() || !info.isFile() || !info.isReadable())
            return fail(ErrorCodes::RESULT_ARG_FILENAME_INVALID, QStringLiteral("file: %1").arg(path));
        if (seenFiles.contains(info.canonicalFilePath()))
            return fail(ErrorCodes::RESULT_ARG_FILENAME_INVALID, QStringLiteral("file given twice: %1").arg(path));
        seenFiles.insert(info.canonicalFilePath());

        quint32 address = 0;
        if (at < 0 || !parseAddress(spec.mid(at + 1), &address))
            return fail(ErrorCodes::RESULT_ARG_START_ADDR_INVALID, QStringLiteral("address: %1").arg(spec));
        if (address % SECTOR_SIZE != 0)
            return fail(ErrorCodes::RESULT_ARG_START_ADDR_INVALID,
                        QStringLiteral("address not 4 KB aligned: %1").arg(spec));
        if (seenAddresses.contains(address))
            return fail(ErrorCodes::RESULT_ARG_START_ADDR_INVALID,
                        QStringLiteral("address given twice: %1").arg(spec));
        seenAddresses.insert(address);

        FileCfg file;
        file.filePath = info.absoluteFilePath();
        file.startAddr = address;
        fileList.append(file);
    }
    return true;
}

bool FlashOptions::parseAddress(const QString &text, quint32 *address)
{
    QString digits = text;
    if (digits.startsWith(QLatin1String("0x"), Qt::CaseInsensitive))
        digits = digits.mid(2);
    if (digits.isEmpty())
        return false;
    for (const QChar c : digits) {
        const bool hex = (c >= QLatin1Char('0') && c <= QLatin1Char('9'))
                         || (c >= QLatin1Char('a') && c <= QLatin1Char('f'))
                         || (c >= QLatin1Char('A') && c <= QLatin1Char('F'));
        if (!hex)
            return false;
    }
    // Leading zeros are harmless; only the value has to fit 32 bits.
    bool ok = false;
    const qulonglong value = digits.toULongLong(&ok, 16);
    if (!ok || value > 0xFFFFFFFFull)
        return false;
    *address = static_cast<quint32>(value);
    return true;
}

UserConfig FlashOptions::userConfig() const
{
    UserConfig config;
    config.setDownloadMode(continuousMode ? UserConfig::DOWNLOAD_MODE_CONTINUOUS
                                          : UserConfig::DOWNLOAD_MODE_SINGLESHOT);
    config.setBaudrate(speed);
    config.setFileList(fileList);
    config.setLoaderDir(loaders);
    return config;
}
