#pragma once

#include <QByteArray>
#include <QList>
#include <QPair>
#include <QRandomGenerator>
#include <QString>
#include <QtGlobal>

// Seeded mutations of a document in our writers' own form, for differential reads: each trial
// changes a few places of the text by a byte, a piece of markup or a character that XML reads
// otherwise than it stands (references, line ends, sections, encodings), or cuts it short.
namespace XmlMutations {

// The seed of a run: SANDREL_XML_MUTATION_SEED when set, a new one otherwise; the trial count:
// SANDREL_XML_MUTATION_TRIALS when set, `trials` otherwise.
inline quint32 seed()
{
    bool ok = false;
    const quint32 value = qEnvironmentVariable("SANDREL_XML_MUTATION_SEED").toUInt(&ok);
    return ok ? value : QRandomGenerator::global()->generate();
}

inline int trials(int trials)
{
    bool ok = false;
    const int value = qEnvironmentVariable("SANDREL_XML_MUTATION_TRIALS").toInt(&ok);
    return ok && value > 0 ? value : trials;
}

// A byte, a piece of markup or a character that XML reads otherwise than it stands.
inline QByteArray piece(QRandomGenerator &random)
{
    static const char *const pieces[] = { "&amp;", "&lt;", "&gt;", "&quot;", "&apos;", "&#65;",
        "&#x1;", "&#xd;", "&#xa;", "&e;", "&amp", "&", "<", ">", "\"", "'", "=", "/", "]]>", "]]",
        "\r", "\r\n", "\n", "\t", " ", "  ", "", "\x01", "\x7f", "\xff", "\xc3\xa9", "\xc3",
        "\xef\xbf\xbe", "\xef\xbf\xbf", "\xed\xa0\x80", "\xed\xb0\x80", "\xf0\x9f\x98\x80",
        "\xf0\x9f", "\xf0\x9f\xbf\xbf", "\xf4\x8f\xbf\xbf", "\xc2\x85", "\xef\xb7\x90",
        "\xef\xbb\xbf", "\xc0\xbc", "<!--c-->", "<?p x?>", "<![CDATA[x]]>", "<![CDATA[ ]]>", "<x/>",
        "<x>", "</x>", " a=\"1\"", " name=\"n\"", " type=\"QString\"", " encoding=\"base64\"",
        " inheritVersionFrom=\"v\"", "<Name>", "</Name>", "<Version>", "</Version>", "<Package>",
        "</Package>", "<argument>", "</argument>", "<value>", "</value>",
        "<!DOCTYPE x [<!ENTITY e \"E\">]>" };
    if (random.bounded(4) == 0)
        return QByteArray(1, char(random.bounded(256)));
    const int index = int(random.bounded(int(sizeof(pieces) / sizeof(pieces[0]))));
    // The NUL byte's piece is empty as a C string: it stands for one NUL.
    return pieces[index][0] ? QByteArray(pieces[index]) : QByteArray(1, '\0');
}

inline QByteArray mutated(const QByteArray &text, QRandomGenerator &random)
{
    QByteArray result = text;
    // One change leaves the rest in the writer's form: the fast reading meets it most often.
    const int changes = random.bounded(2) == 0 ? 1 : 2 + int(random.bounded(2));
    for (int i = 0; i < changes; ++i) {
        // Whole lines repeated, dropped or swapped keep the writer's form line by line.
        if (random.bounded(4) == 0) {
            QList<QByteArray> lines = result.split('\n');
            const int line = int(random.bounded(lines.size()));
            switch (random.bounded(3)) {
            case 0:
                lines.insert(line, lines.at(line));
                break;
            case 1:
                lines.removeAt(line);
                break;
            default:
                if (line + 1 < lines.size())
                    lines.swapItemsAt(line, line + 1);
                break;
            }
            result = lines.join('\n');
            continue;
        }
        // A whole text or attribute value replaced by one or two pieces: texts of white space
        // alone, of references alone, empty ones.
        if (random.bounded(3) == 0) {
            QList<QPair<int, int>> spans;
            for (int j = 0; j < result.size(); ++j) {
                const bool text = result.at(j) == '>';
                if (!text && !(result.at(j) == '"' && j > 0 && result.at(j - 1) == '='))
                    continue;
                const int end = result.indexOf(text ? '<' : '"', j + 1);
                if (end > j)
                    spans.append(qMakePair(j + 1, end));
            }
            if (!spans.isEmpty()) {
                const QPair<int, int> span = spans.at(int(random.bounded(spans.size())));
                QByteArray replacement;
                for (int count = int(random.bounded(3)); count > 0; --count)
                    replacement += piece(random);
                result.replace(span.first, span.second - span.first, replacement);
                continue;
            }
        }
        int at = int(random.bounded(result.size() + 1));
        // Half the changes go next to markup, where texts and attribute values start and end.
        if (random.bounded(2) == 0) {
            QList<int> edges;
            for (int j = 0; j < result.size(); ++j) {
                const char c = result.at(j);
                if (c == '<' || c == '>' || c == '"' || c == '&' || c == ';')
                    edges.append(j + int(random.bounded(2)));
            }
            if (!edges.isEmpty())
                at = edges.at(int(random.bounded(edges.size())));
        }
        const QByteArray piece = XmlMutations::piece(random);
        switch (random.bounded(5)) {
        case 0: // insert
        case 1:
            result.insert(at, piece);
            break;
        case 2: // replace as many bytes
            result.replace(at, piece.size(), piece);
            break;
        case 3: // remove a few bytes
            result.remove(at, 1 + int(random.bounded(4)));
            break;
        default: // cut short
            if (random.bounded(4) == 0)
                result.truncate(at);
            else
                result.insert(at, piece);
            break;
        }
    }
    return result;
}

} // namespace XmlMutations
