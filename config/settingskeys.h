#ifndef SETTINGSKEYS_H
#define SETTINGSKEYS_H

#include <QString>

// Keys of the per-user settings store shared by the window, the dialog and the builders.
namespace SettingsKeys {

inline const QString DownloadModeIndex = QStringLiteral("key_download_mode_index");
inline const QString Baudrate = QStringLiteral("key_baudrate");
inline const QString FilePathIndexPrefix = QStringLiteral("key_filepath_index_");
inline const QString StartAddrIndexPrefix = QStringLiteral("key_startaddr_index_");
inline const QString LoaderDir = QStringLiteral("key_loader_dir");
inline const QString PassCount = QStringLiteral("key_pass_count");
inline const QString FailCount = QStringLiteral("key_fail_count");
// The production record file; records.sqlite in the application's data folder when absent.
// May instead hold the line's server, postgresql://user[:password]@host[:port]/dbname: runs
// then wait in that default file until the server has them.
inline const QString RecordFile = QStringLiteral("key_record_file");
// The name of this PC in the record; the machine's host name when absent or empty.
inline const QString RecordHost = QStringLiteral("key_record_host");

inline QString filePathKey(unsigned row) { return FilePathIndexPrefix + QString::number(row); }
inline QString startAddrKey(unsigned row) { return StartAddrIndexPrefix + QString::number(row); }

} // namespace SettingsKeys

#endif // SETTINGSKEYS_H
