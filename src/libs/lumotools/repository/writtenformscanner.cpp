#include "lumotools/repository/writtenformscanner.h"

namespace LumoUpdater {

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

bool WrittenFormScanner::scanText(bool attribute, const QChar **end, bool *plain) const
{
    const QChar *const start = m_at;
    bool blankOnly = true;
    *plain = true;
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
            *plain = false;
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
    *end = at;
    return true;
}

bool WrittenFormScanner::readText(bool attribute, QStringView *text, QString *decoded)
{
    const QChar *const start = m_at;
    const QChar *at = nullptr;
    bool plain = true;
    if (!scanText(attribute, &at, &plain))
        return false;
    if (plain) {
        *text = QStringView(start, at - start);
    } else {
        static const struct
        {
            QLatin1String name;
            char character;
        } references[] = { { QLatin1String("&amp;"), '&' }, { QLatin1String("&lt;"), '<' },
            { QLatin1String("&gt;"), '>' }, { QLatin1String("&quot;"), '"' },
            { QLatin1String("&apos;"), '\'' } };
        QString result;
        result.reserve(int(at - start));
        for (const QChar *c = start; c != at;) {
            if (*c != QLatin1Char('&')) {
                result.append(*c);
                ++c;
                continue;
            }
            bool known = false;
            for (const auto &reference : references) {
                const int length = reference.name.size();
                if (at - c >= length && QStringView(c, length) == reference.name) {
                    result.append(QLatin1Char(reference.character));
                    c += length;
                    known = true;
                    break;
                }
            }
            if (!known)
                return false;
        }
        *decoded = result;
        *text = *decoded;
    }
    m_at = attribute ? at + 1 : at;
    return true;
}

bool WrittenFormScanner::takeTag(QLatin1String expected, QStringView *tag)
{
    const int length = expected.size();
    if (!startsWith(expected))
        return false;
    // A letter or digit next would be part of a longer tag.
    if (m_end - m_at > length) {
        const ushort c = m_at[length].unicode();
        if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'))
            return false;
    }
    *tag = QStringView(m_at, length);
    m_at += length;
    return true;
}

bool WrittenFormScanner::readText(bool attribute, QString *text)
{
    QStringView view;
    QString decoded;
    if (!readText(attribute, &view, &decoded))
        return false;
    if (text)
        *text = decoded.isNull() ? view.toString() : decoded;
    return true;
}

} // namespace LumoUpdater
