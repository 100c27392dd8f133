// What the window hands the desktop: a file's name goes out as its bytes.
#include <QDesktopServices>
#include <QObject>
#include <QUrl>
#include <gtest/gtest.h>
#include <string>
#include <vector>

#include "ui/shell_ops.h"

namespace kelto::ui {
namespace {

// Stands in for the desktop's handler of file URLs.
class UrlRecorder : public QObject {
    Q_OBJECT
public:
    std::vector<QUrl> urls;
public slots:
    void Open(const QUrl& url) { urls.push_back(url); }
};

TEST(ShellOps, FileUrlsCarryTheNameBytes) {
    UrlRecorder recorder;
    QDesktopServices::setUrlHandler("file", &recorder, "Open");
    const std::vector<std::string> paths = {"/tmp/plain.txt", "/tmp/caf\xe9 \"x\" %41.txt", "/tmp/\xff\xfe/日本"};
    for (const std::string& path : paths) OpenPath(path);
    QDesktopServices::unsetUrlHandler("file");
    ASSERT_EQ(recorder.urls.size(), paths.size());
    for (size_t i = 0; i < paths.size(); ++i) {
        const QUrl& url = recorder.urls[i];
        EXPECT_TRUE(url.isLocalFile());
        EXPECT_EQ(QByteArray::fromPercentEncoding(url.path(QUrl::FullyEncoded).toLatin1()).toStdString(), paths[i]);
    }
}

}  // namespace
}  // namespace kelto::ui

#include "shell_ops_test.moc"
