#pragma once

#include "lumotools/download/filedownloader.h"

#include <QEventLoop>

// Starts the download and handles events until the downloader reports how it ended.
inline void runDownload(LumoUpdater::FileDownloader *downloader)
{
    using LumoUpdater::FileDownloader;
    QEventLoop loop;
    QObject::connect(downloader, &FileDownloader::downloadCompleted, &loop, &QEventLoop::quit);
    QObject::connect(downloader, &FileDownloader::downloadAborted, &loop, &QEventLoop::quit);
    QObject::connect(downloader, &FileDownloader::downloadCanceled, &loop, &QEventLoop::quit);
    downloader->download();
    loop.exec();
}
