#pragma once

#include <QFile>
#include <QVector>

// A real file whose reads fail after a number of bytes, whose writes accept only a few bytes
// at a time (or none), and which records the size of every write it is given.
class FaultyFile : public QFile
{
public:
    using QFile::QFile;

    qint64 failReadsAt = -1; // position from which reads fail; -1 never
    qint64 maxWriteChunk = -1; // most bytes one write accepts; 0 accepts nothing; -1 any
    QVector<qint64> writeCalls;

protected:
    qint64 readData(char *data, qint64 maxSize) override
    {
        if (failReadsAt >= 0) {
            if (pos() >= failReadsAt) {
                setErrorString(QStringLiteral("injected read failure"));
                return -1;
            }
            maxSize = qMin(maxSize, failReadsAt - pos());
        }
        return QFile::readData(data, maxSize);
    }

    qint64 writeData(const char *data, qint64 maxSize) override
    {
        writeCalls.append(maxSize);
        if (maxWriteChunk == 0) {
            setErrorString(QStringLiteral("injected full disk"));
            return 0;
        }
        if (maxWriteChunk > 0)
            maxSize = qMin(maxSize, maxWriteChunk);
        return QFile::writeData(data, maxSize);
    }
};
