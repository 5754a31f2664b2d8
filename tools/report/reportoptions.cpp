#include "reportoptions.h"

#include "errorcodes.h"

#include <QCommandLineParser>
#include <QFileInfo>

namespace {

const QString OptHelp = QStringLiteral("help");
const QString OptSince = QStringLiteral("since");
const QString OptUntil = QStringLiteral("until");
const QString OptBy = QStringLiteral("by");
const QString OptCsv = QStringLiteral("csv");

void addOptions(QCommandLineParser &parser)
{
    parser.setApplicationDescription(QStringLiteral(
        "Reads a production record file (records.sqlite of the window, or the file of zdz-flash --record)\n"
        "or the line's PostgreSQL server (postgresql://user[:password]@host[:port]/dbname, the password\n"
        "may also come from PGPASSWORD or PGPASSFILE) and prints the yield per group: runs, passes, fails and pass rate, plus totals; or, with --csv,\n"
        "every run with its images as CSV."));
    parser.addPositionalArgument(QStringLiteral("FILE|URL"),
                                 QStringLiteral("The production record file, or the line's record server."));
    parser.addOptions({
        {{QStringLiteral("h"), OptHelp}, QStringLiteral("Displays this help.")},
        {OptSince, QStringLiteral("Only runs started on or after this UTC day (YYYY-MM-DD)."), QStringLiteral("DATE")},
        {OptUntil, QStringLiteral("Only runs started on or before this UTC day (YYYY-MM-DD)."), QStringLiteral("DATE")},
        {OptBy,
         QStringLiteral("Group the yield by %1 (default day).").arg(RecordQuery::groupingNames().join(QStringLiteral("|"))),
         QStringLiteral("GROUP")},
        {OptCsv, QStringLiteral("Print every run, oldest first, as CSV (RFC 4180) instead of the yield.")},
    });
}

} // namespace

QString ReportOptions::helpText()
{
    QCommandLineParser parser;
    addOptions(parser);
    return parser.helpText()
           + QStringLiteral("\nExit status:\n"
                            "  0  the report was printed\n"
                            "  1  the file is not a production record this program can read, or the server\n"
                            "     cannot be reached or read\n"
                            "  2  the arguments are wrong; stderr then reads \"error 0xCODE: message\":\n"
                            "     0x0101 unknown option, missing value, stray word, a wrong DATE or GROUP\n"
                            "     0x0102 no FILE\n"
                            "     0x0106 a FILE that does not exist or cannot be read\n"
                            "\nExample:\n"
                            "  zdz-report records.sqlite --since 2026-12-01 --by station\n"
                            "  zdz-report postgresql://report@db.plant/line --by host\n");
}

bool ReportOptions::readDate(const QStringList &given, const QString &name, QDate *date)
{
    if (given.isEmpty())
        return true;
    const QString text = given.constLast();
    *date = QDate::fromString(text, QStringLiteral("yyyy-MM-dd"));
    if (given.size() > 1 || !date->isValid())
        return fail(ErrorCodes::RESULT_ARGS_PARSE_FAILED, QStringLiteral("%1: %2").arg(name, given.join(QLatin1Char(' '))));
    return true;
}

bool ReportOptions::parse(const QStringList &arguments)
{
    *this = ReportOptions();

    QCommandLineParser parser;
    addOptions(parser);
    if (!readCommandLine(parser, arguments))
        return help;
    const QStringList positional = parser.positionalArguments();
    if (positional.isEmpty())
        return fail(ErrorCodes::RESULT_ARGS_MISSING, QStringLiteral("no record FILE given"));
    if (positional.size() > 1)
        return fail(ErrorCodes::RESULT_ARGS_PARSE_FAILED, QStringLiteral("unexpected argument: %1").arg(positional.at(1)));

    csvOutput = parser.isSet(OptCsv);
    const QStringList by = parser.values(OptBy);
    if (!by.isEmpty() && (by.size() > 1 || !RecordQuery::groupingFromName(by.constFirst(), &group)))
        return fail(ErrorCodes::RESULT_ARGS_PARSE_FAILED, QStringLiteral("by: %1").arg(by.join(QLatin1Char(' '))));
    if (!readDate(parser.values(OptSince), OptSince, &runFilter.since)
        || !readDate(parser.values(OptUntil), OptUntil, &runFilter.until))
        return false;
    if (runFilter.since.isValid() && runFilter.until.isValid() && runFilter.since > runFilter.until)
        return fail(ErrorCodes::RESULT_ARGS_PARSE_FAILED,
                    QStringLiteral("since %1 is after until %2")
                        .arg(runFilter.since.toString(Qt::ISODate), runFilter.until.toString(Qt::ISODate)));

    path = positional.constFirst();
    target = RecordTarget::parse(path);
    if (target.kind() == RecordTarget::TARGET_INVALID)
        return fail(ErrorCodes::RESULT_ARGS_PARSE_FAILED, target.error());
    if (target.isServer())
        return true;
    const QFileInfo info(path);
    if (!info.isFile() || !info.isReadable())
        return fail(ErrorCodes::RESULT_ARG_FILENAME_INVALID, QStringLiteral("file: %1").arg(path));
    return true;
}
