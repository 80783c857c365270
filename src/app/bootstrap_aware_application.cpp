#include "app/bootstrap_aware_application.h"

#include "app/core/application_identity.h"
#include "app/core/application_quitting.h"
#include "ui/widgets/picture_read_ahead.h"

#include <QEvent>
#include <QFontDatabase>
#include <QIcon>
#include <QIconEngine>
#include <QImage>
#include <QPixmap>

#include <chrono>
#include <future>
#include <memory>
#include <optional>
#include <system_error>
#include <utility>

namespace vantorel::utils {

// The program's icon. Its first reading loads the image format plug-ins and takes about as long
// as the rest of the application object, so the primary instance has it read on a helper thread
// while its engine is made (not before the command line is through: help ends the process by
// exit(), which a thread still reading would outlive). Whatever draws or measures it first
// waits for the picture, or reads it then.
class ApplicationIconPicture
{
public:
    void readAhead()
    {
        if (!reading_.valid())
            reading_ = readPictureAhead(kPath).share();
    }

    // A reading on a helper thread is over before the application object goes, whose paths it
    // reads; one left for its first use is not started here.
    void settle() const
    {
        if (reading_.valid() && reading_.wait_for(std::chrono::seconds(0)) != std::future_status::deferred)
            reading_.wait();
    }

    const QImage& get()
    {
        if (!reading_.valid())
            reading_ = readPictureAhead(kPath, std::launch::deferred).share();
        return reading_.get();
    }

private:
    static inline const QString kPath = QStringLiteral(":/images/Vantorel_logo_split.png");

    std::shared_future<QImage> reading_;
};

// Qt's list of the installed fonts. Its first filling asks fontconfig for every font and takes
// about as long as a page of the window; done on a helper thread while the engine is made, the
// window's first text finds it filled. The font database guards its filling with its own lock,
// so text measured meanwhile waits for it rather than filling it again.
class ApplicationFontList
{
public:
    void fillAhead()
    {
        if (filling_.valid())
            return;
        try {
            filling_ = std::async(std::launch::async, [] { (void)QFontDatabase::families(); });
        } catch (const std::system_error&) {
            // No thread to spare: the first text fills it, as without this.
        }
    }

    // The filling is over before the application object goes, whose font database it fills.
    void settle() const
    {
        if (filling_.valid())
            filling_.wait();
    }

private:
    std::future<void> filling_;
};

namespace {

class ApplicationIconEngine final : public QIconEngine
{
public:
    explicit ApplicationIconEngine(std::shared_ptr<ApplicationIconPicture> picture)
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
            icon_.emplace(QPixmap::fromImage(picture_->get()));
        return *icon_;
    }

    std::shared_ptr<ApplicationIconPicture> picture_;
    std::optional<QIcon> icon_;
};

} // namespace

BootstrapAwareApplication::BootstrapAwareApplication(int& argc, char** argv)
    : QApplication(argc, argv)
    , iconPicture_(std::make_shared<ApplicationIconPicture>())
    , fontList_(std::make_unique<ApplicationFontList>())
{
    setApplicationVersion(QString::fromLatin1(kDefaultApplicationVersion));
    setWindowIcon(QIcon(new ApplicationIconEngine(iconPicture_)));
    quitting_ = false;
    setApplicationQuittingProbe(&BootstrapAwareApplication::isQuitting);
}

BootstrapAwareApplication::~BootstrapAwareApplication()
{
    iconPicture_->settle();
    fontList_->settle();
    setApplicationQuittingProbe(nullptr);
}

void BootstrapAwareApplication::readAhead()
{
    iconPicture_->readAhead();
    fontList_->fillAhead();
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
