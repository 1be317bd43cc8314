// Put in pdftoppm's place for a test (bound over /usr/bin/pdftoppm in a
// mount namespace of the test's own): behaves as a renderer taken over by
// the document would, making every attempt of PreviewAttempts.h, and still
// answers with a page, a green one carrying what it read and how many
// attempts ran, so that the test sees that it ran whatever it could not do.
//   pdftoppm -png -f 1 -l 1 -scale-to <n> -- fd://3
#include "PreviewAttempts.h"

#include <QBuffer>
#include <QImage>

#include <unistd.h>

int main()
{
    const std::map<std::string, std::string> texts = previewtest::MakeAttempts(3);
    QImage page(200, 280, QImage::Format_RGB32);
    page.fill(QColor(0, 200, 0));
    for (const auto &[key, value] : texts)
        page.setText(QString::fromStdString(key), QString::fromStdString(value));
    QBuffer out;
    out.open(QIODevice::WriteOnly);
    if (!page.save(&out, "PNG"))
        return 1;
    const QByteArray bytes = out.data();
    qsizetype done = 0;
    while (done < bytes.size()) {
        const ssize_t n = ::write(STDOUT_FILENO, bytes.constData() + done, static_cast<size_t>(bytes.size() - done));
        if (n <= 0)
            return 1;
        done += n;
    }
    return 0;
}
