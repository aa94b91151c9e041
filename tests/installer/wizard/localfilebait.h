#pragma once

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QImage>
#include <QString>
#include <QTemporaryDir>
#include <QTest>

#include <atomic>
#include <chrono>
#include <thread>
#include <utility>

#include <fcntl.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

// Local files that rich text from a repository may name, and proof of whether anything opened
// them: a real image and a FIFO, both watched through inotify for any open. An open of the FIFO
// for reading would block until a writer comes; a thread plays that writer: it lets a waiting
// reader go (the read then ends at once, empty), so a test that fails does not hang. The kernel
// queues the open event before the opener's open returns, so whatever opened a file before a
// check is seen by that check: no check waits for anything.
class LocalFileBait
{
public:
    LocalFileBait()
    {
        m_imagePath = m_dir.filePath(QStringLiteral("secret.png"));
        QImage image(8, 8, QImage::Format_RGB32);
        image.fill(Qt::red);
        m_valid = m_dir.isValid() && image.save(m_imagePath);
        m_fifoPath = m_dir.filePath(QStringLiteral("secret.fifo"));
        m_valid = m_valid && ::mkfifo(QFile::encodeName(m_fifoPath).constData(), 0600) == 0;

        m_inotify = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
        if (m_inotify >= 0) {
            m_imageWatch = ::inotify_add_watch(
                m_inotify, QFile::encodeName(m_imagePath).constData(), IN_OPEN);
            m_fifoWatch = ::inotify_add_watch(
                m_inotify, QFile::encodeName(m_fifoPath).constData(), IN_OPEN);
        }
        m_valid = m_valid && m_imageWatch >= 0 && m_fifoWatch >= 0;

        const QByteArray fifo = QFile::encodeName(m_fifoPath);
        m_writer = std::thread([this, fifo] {
            while (!m_stop) {
                // Opening for writing succeeds only while a reader waits in its open.
                const int fd = ::open(fifo.constData(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
                if (fd >= 0)
                    ::close(fd);
                std::this_thread::sleep_for(std::chrono::milliseconds(20));
            }
        });
    }

    ~LocalFileBait()
    {
        m_stop = true;
        m_writer.join();
        if (m_inotify >= 0)
            ::close(m_inotify);
    }

    bool isValid() const { return m_valid; }
    QString imagePath() const { return m_imagePath; }
    QString fifoPath() const { return m_fifoPath; }

    // Whether anything opened the image since the last call.
    bool imageWasOpened()
    {
        readEvents();
        return std::exchange(m_imageOpened, false);
    }

    // Whether anything opened the FIFO since the last call (the writer opens it only for a
    // reader that is there).
    bool fifoWasOpened()
    {
        readEvents();
        return std::exchange(m_fifoOpened, false);
    }

private:
    void readEvents()
    {
        alignas(inotify_event) char buffer[4096];
        ssize_t size;
        while ((size = ::read(m_inotify, buffer, sizeof buffer)) > 0) {
            for (ssize_t at = 0; at + ssize_t(sizeof(inotify_event)) <= size;) {
                const auto *event = reinterpret_cast<const inotify_event *>(buffer + at);
                if (event->wd == m_imageWatch)
                    m_imageOpened = true;
                else if (event->wd == m_fifoWatch)
                    m_fifoOpened = true;
                at += ssize_t(sizeof(inotify_event)) + event->len;
            }
        }
    }

    QTemporaryDir m_dir;
    QString m_imagePath;
    QString m_fifoPath;
    bool m_valid = false;
    int m_inotify = -1;
    int m_imageWatch = -1;
    int m_fifoWatch = -1;
    bool m_imageOpened = false;
    bool m_fifoOpened = false;
    std::atomic<bool> m_stop { false };
    std::thread m_writer;
};

// The ways rich text names a local file, as a table of one column "html" in which IMAGE and FIFO
// stand for the bait's files; the words "Terms apply." are always shown.
inline void addLocalFileBaitRows()
{
    QTest::addColumn<QString>("html");
    QTest::newRow("image by file URL")
        << QStringLiteral("<p>Terms <img src=\"file://IMAGE\"> apply.</p>");
    QTest::newRow("image by path") << QStringLiteral("<p>Terms <img src=\"IMAGE\"> apply.</p>");
    QTest::newRow("image from a FIFO")
        << QStringLiteral("<p>Terms <img src=\"file://FIFO\"> apply.</p>");
    QTest::newRow("table background")
        << QStringLiteral("<table background=\"IMAGE\"><tr><td>Terms apply.</td></tr></table>");
    QTest::newRow("style background")
        << QStringLiteral("<p style=\"background-image:url(FIFO)\">Terms apply.</p>");
    QTest::newRow("style sheet") << QStringLiteral(
        "<html><head><link rel=\"stylesheet\" type=\"text/css\" href=\"FIFO\"></head>"
        "<body><p>Terms apply.</p></body></html>");
}

inline QString baited(QString html, const LocalFileBait &bait)
{
    return html.replace(QLatin1String("IMAGE"), bait.imagePath())
        .replace(QLatin1String("FIFO"), bait.fifoPath());
}
