// Settings in a small text file of "name=value" lines under the user's
// configuration folder. In a value, "\" is written "\\" and a line break
// "\n", so any path fits on one line.
#include "ui/settings.h"

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>
#include <QString>
#include <cstdlib>
#include <map>

namespace ui {
namespace {

// An empty result means that no folder is known, and both readers and writers treat it as having
// no file. A relative XDG_CONFIG_HOME is passed over for HOME: with HOME=/home/u, program "demo"
// gives /home/u/.config/blocktools/demo.conf.
QString settingsFile(std::string_view program) {
    QString config;
    if (const char* xdg = std::getenv("XDG_CONFIG_HOME"); xdg && xdg[0] == '/') {
        config = QString::fromLocal8Bit(xdg);
    } else if (const char* home = std::getenv("HOME"); home && *home) {
        config = QString::fromLocal8Bit(home) + QStringLiteral("/.config");
    } else {
        return {};
    }
    return config + QStringLiteral("/blocktools/") + QString::fromUtf8(program.data(), static_cast<int>(program.size())) +
           QStringLiteral(".conf");
}

// The backslash itself must be doubled, or a value holding a backslash followed by the letter n
// would come back as a line break.
std::string escaped(std::string_view value) {
    std::string out;
    for (char c : value) {
        if (c == '\\') out += "\\\\";
        else if (c == '\n') out += "\\n";
        else out += c;
    }
    return out;
}

std::string unescaped(std::string_view value) {
    std::string out;
    for (std::size_t i = 0; i < value.size(); ++i) {
        // A pair is consumed as a unit, so the second half of a doubled backslash cannot start
        // another escape. A lone backslash at the end of the value is kept as it is.
        if (value[i] == '\\' && i + 1 < value.size()) {
            out += value[i + 1] == 'n' ? '\n' : value[i + 1];
            ++i;
        } else {
            out += value[i];
        }
    }
    return out;
}

std::map<std::string, std::string> readAll(const QString& path) {
    std::map<std::string, std::string> values;
    QFile file(path);
    if (path.isEmpty() || !file.open(QIODevice::ReadOnly)) return values;
    for (const QByteArray& line : file.readAll().split('\n')) {
        const int equals = line.indexOf('=');
        // Skips lines without a name, including the empty piece after the last line break. Only
        // the first "=" separates, so "a=b=c" gives a the value "b=c"; a repeated name keeps its
        // last value.
        if (equals <= 0) continue;
        values[line.left(equals).toStdString()] = unescaped(line.mid(equals + 1).toStdString());
    }
    return values;
}

}  // namespace

std::optional<std::string> readUserSetting(std::string_view program, std::string_view name) {
    const std::map<std::string, std::string> values = readAll(settingsFile(program));
    const auto found = values.find(std::string(name));
    if (found == values.end()) return std::nullopt;
    return found->second;
}

bool writeUserSetting(std::string_view program, std::string_view name, std::string_view value) {
    const QString path = settingsFile(program);
    // Such a name could not be read back: "=" or a line break would split it, and readAll() skips
    // an empty one.
    if (path.isEmpty() || name.empty() || name.find_first_of("=\n") != std::string_view::npos) return false;
    if (!QDir().mkpath(QFileInfo(path).absolutePath())) return false;
    // The file is rewritten in full, so the values already stored are loaded first and carried
    // over with the new one.
    std::map<std::string, std::string> values = readAll(path);
    values[std::string(name)] = std::string(value);
    std::string text;
    for (const auto& [key, stored] : values) text += key + "=" + escaped(stored) + "\n";
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly)) return false;
    if (file.write(text.data(), static_cast<qint64>(text.size())) != static_cast<qint64>(text.size())) {
        file.cancelWriting();
        return false;
    }
    return file.commit();
}

}  // namespace ui
