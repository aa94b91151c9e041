/*
 * Swaps in a message handler for an object's lifetime and stores what it receives as searchable
 * lines. Qt takes a plain function pointer without an object, so the list and its mutex are
 * static: a second capture empties the first one's lines, and nested captures must end in reverse
 * order to restore the right handler.
 */
#pragma once

// Captures the process's log messages for tests that check what was (or was not) logged.

#include <QMessageLogContext>
#include <QString>
#include <QStringList>

#include <mutex>

// Collects every message of the process while it lives, as "type|category|text".
class MessageCapture
{
public:
    MessageCapture()
    {
        std::lock_guard<std::mutex> lock(s_mutex);
        s_lines.clear();
        m_previous = qInstallMessageHandler(&MessageCapture::handler);
    }
    ~MessageCapture() { qInstallMessageHandler(m_previous); }

    QStringList lines() const
    {
        std::lock_guard<std::mutex> lock(s_mutex);
        return s_lines;
    }
    // Counts matching lines, not occurrences, in a copy taken under the lock. The prefix is
    // searched too, so "warning|" finds warnings by type.
    int count(const QString &text) const
    {
        int found = 0;
        for (const QString &line : lines())
            found += line.contains(text) ? 1 : 0;
        return found;
    }
    bool contains(const QString &text) const { return count(text) > 0; }

private:
    static void handler(QtMsgType type, const QMessageLogContext &context, const QString &text)
    {
        std::lock_guard<std::mutex> lock(s_mutex);
        // The three-string arg() replaces all places in one pass, so a "%1" inside a message stays
        // as it is.
        s_lines.append(
            QStringLiteral("%1|%2|%3")
                .arg(typeName(type), QString::fromLatin1(context.category ? context.category : ""),
                    text));
    }

public:
    static QString typeName(QtMsgType type)
    {
        switch (type) {
        case QtDebugMsg:
            return QStringLiteral("debug");
        case QtInfoMsg:
            return QStringLiteral("info");
        case QtWarningMsg:
            return QStringLiteral("warning");
        case QtCriticalMsg:
            return QStringLiteral("critical");
        case QtFatalMsg:
            return QStringLiteral("fatal");
        }
        return QString();
    }

private:
    static inline std::mutex s_mutex;
    static inline QStringList s_lines;
    // Only put back at destruction; messages are not forwarded to it meanwhile.
    QtMessageHandler m_previous;
};
