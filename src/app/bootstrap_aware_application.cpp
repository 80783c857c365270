#include "app/bootstrap_aware_application.h"

#include "app/core/application_identity.h"
#include "app/core/application_quitting.h"

#include <QEvent>
#include <QIcon>
#include <QIconEngine>
#include <QImage>
#include <QPixmap>

#include <future>
#include <optional>
#include <system_error>
#include <utility>

namespace vantorel::utils {
namespace {

// The program's icon, read on a helper thread while the start goes on: its first reading loads
// the image format plug-ins and takes about as long as the rest of the application object. What
// first draws or measures it (a window's decoration, the tray, a dialog) waits for the picture.
class ApplicationIconEngine final : public QIconEngine
{
public:
    explicit ApplicationIconEngine(std::shared_future<QImage> picture)
        : picture_(std::move(picture))
    {
    }

    void paint(QPainter* painter, const QRect& rect, QIcon::Mode mode, QIcon::State state) override
    {
        icon().paint(painter, rect, Qt::AlignCenter, mode, state);
    }
    QPixmap pixmap(const QSize& size, QIcon::Mode mode, QIcon::State state) override
    {
        return icon().pixmap(size, mode, state);
    }
    QPixmap scaledPixmap(const QSize& size, QIcon::Mode mode, QIcon::State state, qreal scale) override
    {
        return icon().pixmap(size, scale, mode, state);
    }
    QSize actualSize(const QSize& size, QIcon::Mode mode, QIcon::State state) override
    {
        return icon().actualSize(size, mode, state);
    }
    QList<QSize> availableSizes(QIcon::Mode mode, QIcon::State state) override
    {
        return icon().availableSizes(mode, state);
    }
    bool isNull() override { return icon().isNull(); }
    QString key() const override { return QStringLiteral("ApplicationIconEngine"); }
    QIconEngine* clone() const override { return new ApplicationIconEngine(picture_); }

private:
    // A pixmap belongs to the GUI thread, so the picture becomes an icon here, on first use.
    const QIcon& icon()
    {
        if (!icon_)
            icon_.emplace(QPixmap::fromImage(picture_.get()));
        return *icon_;
    }

    std::shared_future<QImage> picture_;
    std::optional<QIcon> icon_;
};

QIcon applicationIcon()
{
    const auto read = [] {
        // Premultiplied as a pixmap holds it, so that the GUI thread only wraps it.
        return QImage(QStringLiteral(":/images/Vantorel_logo_split.png"))
            .convertToFormat(QImage::Format_ARGB32_Premultiplied);
    };
    std::shared_future<QImage> picture;
    try {
        picture = std::async(std::launch::async, read).share();
    } catch (const std::system_error&) {
        picture = std::async(std::launch::deferred, read).share(); // no thread to spare: read on first use
    }
    return QIcon(new ApplicationIconEngine(std::move(picture)));
}

} // namespace

BootstrapAwareApplication::BootstrapAwareApplication(int& argc, char** argv)
    : QApplication(argc, argv)
{
    setApplicationVersion(QString::fromLatin1(kDefaultApplicationVersion));
    setWindowIcon(applicationIcon());
    quitting_ = false;
    setApplicationQuittingProbe(&BootstrapAwareApplication::isQuitting);
}

BootstrapAwareApplication::~BootstrapAwareApplication()
{
    setApplicationQuittingProbe(nullptr);
}

bool BootstrapAwareApplication::isQuitting()
{
    const auto* app = qobject_cast<const BootstrapAwareApplication*>(QCoreApplication::instance());
    return app && app->quitting_;
}

bool BootstrapAwareApplication::event(QEvent* event)
{
    if (event->type() != QEvent::Quit)
        return QApplication::event(event);

    // Nested quits leave the flag as the outer one set it, also when the base call throws.
    struct Restore
    {
        bool& flag;
        bool saved;
        ~Restore() { flag = saved; }
    } restore{quitting_, quitting_};
    quitting_ = true;
    return QApplication::event(event);
}

} // namespace vantorel::utils
