#include "lumotools/repository/writtenformscanner.h"

namespace LumoUpdater {

bool WrittenFormScanner::startsWith(QLatin1String expected) const
{
    const int length = expected.size();
    if (m_end - m_at < length)
        return false;
    for (int i = 0; i < length; ++i) {
        if (m_at[i] != QLatin1Char(expected.data()[i]))
            return false;
    }
    return true;
}

bool WrittenFormScanner::take(QLatin1String expected)
{
    if (!startsWith(expected))
        return false;
    m_at += expected.size();
    return true;
}

bool WrittenFormScanner::readTag(QString *tag)
{
    QStringView view;
    if (!readTag(&view))
        return false;
    *tag = view.toString();
    return true;
}

bool WrittenFormScanner::readTag(QStringView *tag)
{
    const auto letter = [](ushort c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); };
    const QChar *at = m_at;
    while (at != m_end
        && (letter(at->unicode())
            || (at != m_at && at->unicode() >= '0' && at->unicode() <= '9'))) {
        ++at;
    }
    if (at == m_at)
        return false;
    *tag = QStringView(m_at, at - m_at);
    m_at = at;
    return true;
}

bool WrittenFormScanner::readText(bool attribute, QString *text)
{
    const QChar *const start = m_at;
    bool plain = true;
    bool blankOnly = true;
    const QChar *at = m_at;
    for (;; ++at) {
        if (at == m_end)
            return false;
        const ushort c = at->unicode();
        if (c == '<') {
            if (attribute)
                return false;
            break;
        }
        if (attribute && c == '"')
            break;
        if (c == '&') {
            plain = false;
            blankOnly = false;
            continue;
        }
        if (c == ' ' || (!attribute && (c == '\n' || c == '\t')))
            continue;
        if (QChar::isHighSurrogate(c) && at + 1 != m_end && at[1].isLowSurrogate()) {
            ++at;
            blankOnly = false;
            continue;
        }
        if (c < 0x20 || QChar::isSurrogate(c) || c == 0xfffe || c == 0xffff)
            return false;
        if (c == '>' && at - start >= 2 && at[-1] == QLatin1Char(']')
            && at[-2] == QLatin1Char(']')) {
            return false;
        }
        blankOnly = false;
    }
    if (!attribute && blankOnly && at != start)
        return false;
    if (plain) {
        if (text)
            *text = QString(start, int(at - start));
    } else {
        static const struct
        {
            QLatin1String name;
            char character;
        } references[] = { { QLatin1String("&amp;"), '&' }, { QLatin1String("&lt;"), '<' },
            { QLatin1String("&gt;"), '>' }, { QLatin1String("&quot;"), '"' },
            { QLatin1String("&apos;"), '\'' } };
        QString decoded;
        if (text)
            decoded.reserve(int(at - start));
        for (const QChar *c = start; c != at;) {
            if (*c != QLatin1Char('&')) {
                if (text)
                    decoded.append(*c);
                ++c;
                continue;
            }
            bool known = false;
            for (const auto &reference : references) {
                const int length = reference.name.size();
                if (at - c >= length && QStringView(c, length) == reference.name) {
                    if (text)
                        decoded.append(QLatin1Char(reference.character));
                    c += length;
                    known = true;
                    break;
                }
            }
            if (!known)
                return false;
        }
        if (text)
            *text = decoded;
    }
    m_at = attribute ? at + 1 : at;
    return true;
}

} // namespace LumoUpdater
