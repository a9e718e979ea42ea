/*
 * Runs one shared top-level window that lists the books of a release catalogue, read from a server
 * URL or a local folder, and installs, updates or removes them in the local store. A refresh loads
 * the catalogue on a worker thread and posts it back to the GUI thread. A token drops answers from
 * older refreshes. The model then holds the installed roots and the ticks, and the tree is rebuilt
 * from the prepared source and the filter text. Runs and removals set running_, open their own
 * store connection off the GUI thread, send progress back through GuiJob::post, and end in
 * finishRun or finishRemoval, which reload the installed set and emit runFinished. Closing the
 * window only hides it, so a later show() finds the same instance.
 */
#include "ui/downloads/DownloadsWindowController.h"

#include "core/Arabic.h"
#include "core/Characters.h"
#include "core/CountedNoun.h"
#include "core/DistFetch.h"
#include "core/Notifier.h"
#include "core/Preferences.h"
#include "core/SQLiteDB.h"
#include "core/Theme.h"
#include "distribution/LocalStore.h"
#include "scholar/SmartBuild.h"
#include "search/SharedMeaningIndex.h"
#include "ui/kit/Dialogs.h"
#include "ui/kit/GuiJob.h"
#include "ui/kit/Widgets.h"
#include "ui/kit/WindowPlacement.h"

#include <QCheckBox>
#include <QCloseEvent>
#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QGuiApplication>
#include <QHeaderView>
#include <QHBoxLayout>
#include <QLineEdit>
#include <QPointer>
#include <QProgressBar>
#include <QPushButton>
#include <QScreen>
#include <QTimer>
#include <QStyledItemDelegate>
#include <QTreeView>
#include <QVBoxLayout>

#include <exception>
#include <thread>

namespace quorvel {

namespace {

// Rows of a fixed height.
class RowHeightDelegate : public QStyledItemDelegate {
public:
    // Keeps the width the base delegate computes and replaces only the height, so every row has
    // the same fixed height.
    RowHeightDelegate(int height, QObject* parent) : QStyledItemDelegate(parent), height_(height) {}
    QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override
    {
        // With a height of 26, a row is 26 pixels tall whatever its font or content would ask for.
        return {QStyledItemDelegate::sizeHint(option, index).width(), height_};
    }

private:
    int height_;
};

// The bundled sample release: installed beside the resources, or in the
// build tree beside the executable.
QString bundledRelease()
{
    // Candidates are tried in order, the resources directory before the executable's directory,
    // and the first one holding an index.json wins.
    QStringList places;
    if (const QString base = Theme::resourcesDir(); !base.isEmpty())
        places.append(base + QStringLiteral("/sample-release"));
    if (QCoreApplication::instance())
        places.append(QCoreApplication::applicationDirPath() + QStringLiteral("/sample-release"));
    for (const QString& place : places)
        if (QFileInfo::exists(place + QStringLiteral("/index.json")))
            return QDir(place).canonicalPath();
    return {};
}

// A function-local static, so every caller shares one pointer. QPointer goes null when the window
// is deleted, which lets show() and autoUpdateIfEnabled make a fresh one.
QPointer<DownloadsWindowController>& sharedWindow()
{
    static QPointer<DownloadsWindowController> window;
    return window;
}

// The failed books of a run; the dual is only shown after "مع", so it is
// spelt for that ending.
const CountedNoun& errors()
{
    static const CountedNoun noun(QStringLiteral(u"خطأ"), QStringLiteral(u"خطأان"), QStringLiteral(u"أخطاء"),
                                  QStringLiteral(u"خطأ"));
    return noun;
}

} // namespace

// The window is parentless and top-level. The installer and remover hooks default to calling the
// store directly and are only copied at the start of a run or removal.
DownloadsWindowController::DownloadsWindowController() : QWidget(nullptr, Qt::Window)
{
    constexpr QSize kWindowSize(980, 660);
    constexpr QSize kMinimumSize(820, 480);
    constexpr char kTitle[] = "التنزيلات";

    // The store may fail to open and leave store_ null. updateButtons, run and removeChecked all
    // check it before using the store.
    store_ = LocalStore::open();
    installer = [](LocalStore& store, const Dist::CatBook& book, const Dist::Catalog& catalog, std::int64_t release,
                   const QUrl& base) { store.install(book, catalog, release, base); };
    remover = [](LocalStore& store, std::int64_t bookId) { return store.remove(bookId, false); };
    setWindowTitle(QString::fromUtf8(kTitle));
    resize(kWindowSize);
    setMinimumSize(kMinimumSize);
    closeOnEscape(this);
    // build must come first: refresh writes into status_ and model_ and reads filter_, all of
    // which build creates.
    build();
    refresh();
}

DownloadsWindowController::~DownloadsWindowController()
{
    // A run under way stops after its current book; the catalogue's fetch
    // ends by itself, or at once at the quit.
    cancel();
    // Every worker is joined, including finished ones startWorker has not reaped yet. A thread
    // still inside a fetch keeps the destructor waiting until the fetch returns.
    for (Worker& worker : workers_)
        worker.thread.join();
}

void DownloadsWindowController::closeForQuit()
{
    // Transfers are aborted before the delete so that a worker blocked on the network returns soon
    // and the destructor's joins can finish.
    Dist::abortTransfers();
    delete sharedWindow().data();
}

// Each worker owns a shared done flag that its thread sets once work() returns. On each new start,
// the finished workers are joined and dropped, so the list holds no more than the workers still
// running plus the new one.
void DownloadsWindowController::startWorker(std::function<void()> work)
{
    // Only workers whose flag is set are joined, so this join waits at most for a thread that is
    // already leaving its lambda.
    std::erase_if(workers_, [](Worker& worker) {
        if (!worker.done->load())
            return false;
        worker.thread.join();
        return true;
    });
    // The flag is held through a shared_ptr by both the thread and the list entry, so it stays
    // valid when the vector reallocates and moves its Worker entries.
    auto done = std::make_shared<std::atomic<bool>>(false);
    workers_.push_back({std::thread([work = std::move(work), done] {
                            work();
                            done->store(true);
                        }),
                        done});
}

// May return null when no window has been made, or after closeForQuit deleted it.
DownloadsWindowController* DownloadsWindowController::shared()
{
    return sharedWindow();
}

// The window is created on the first call, or again after a deletion. It is re-centred on the
// primary screen each time it is shown.
DownloadsWindowController* DownloadsWindowController::show()
{
    QPointer<DownloadsWindowController>& window = sharedWindow();
    if (!window)
        window = new DownloadsWindowController;
    centreOnScreen(window, QGuiApplication::primaryScreen());
    // Qualified because this class's own static show() hides QWidget::show.
    window->QWidget::show();
    window->raise();
    window->activateWindow();
    return window;
}

// Only acts when the auto preference is on. Any existing window is replaced by a fresh one, whose
// constructor starts a new catalogue load. After launchWaitMs the timer queues every book that is
// missing or outdated. If the catalogue has not arrived by then, or its load failed, nothing is
// queued and there is no retry.
void DownloadsWindowController::autoUpdateIfEnabled()
{
    if (!Preferences::standard().boolValue(QString::fromLatin1(autoKey)))
        return;
    QPointer<DownloadsWindowController>& window = sharedWindow();
    delete window.data();
    window = new DownloadsWindowController;
    QPointer<DownloadsWindowController> guarded = window;
    // The timer's context is the window, so deleting the window drops the timer. The guard also
    // covers the window going away before the callback body runs.
    QTimer::singleShot(launchWaitMs, window, [guarded] {
        if (!guarded || !guarded->catalog_)
            return;
        QList<Dist::CatBook> list;
        for (const Dist::CatBook& book : guarded->catalog_->books)
            if (guarded->needsInstalling(book))
                list.append(book);
        if (!list.isEmpty())
            guarded->run(list);
    });
}

// Order of precedence: a stored preference, then a developer output folder in the home directory
// if it holds an index.json, then the bundled sample release. The result may be empty.
QString DownloadsWindowController::source()
{
    if (const auto stored = Preferences::standard().string(QString::fromLatin1(sourceKey)))
        return *stored;
    const QString developer = QDir::homePath() + QStringLiteral("/projects/quorvel/dist/out");
    if (QFileInfo::exists(developer + QStringLiteral("/index.json")))
        return developer;
    return bundledRelease();
}

void DownloadsWindowController::setSource(const QString& source)
{
    Preferences::standard().set(QString::fromLatin1(sourceKey), source);
}

QUrl DownloadsWindowController::base(const QString& source)
{
    if (!source.startsWith(QLatin1String("http")))
        return QUrl::fromLocalFile(source.endsWith(u'/') ? source : source + u'/');
    return QUrl(source.endsWith(u'/') ? source : source + u'/', QUrl::StrictMode);
}

// ---- Building ---------------------------------------------------------------

namespace {

constexpr int kFilterWidth = 260;
constexpr int kProgressWidth = 220;
constexpr int kRowHeight = 26;
// One width per column, in the model's column order. The loop in build indexes this array up to
// DownloadsModel::ColumnCount, so its length must match.
constexpr int kColumnWidths[] = {380, 250, 80, 110};
constexpr char kSourceLabel[] = "المصدر:";
constexpr char kSourceTip[] =
    "رابط الخادم أو مسار مجلّد الإصدار (قرص USB أو مجلّد مشترك). التوقيع يُتحقَّق منه أيّاً كان المصدر.";
constexpr char kChooseFolder[] = "اختيار مجلّد…";
constexpr char kChooseMessage[] = "اختر مجلّد إصدار مكتبة قورفل (فيه index.json)";
constexpr char kReload[] = "تحديث الفهرس";
constexpr char kFilterPlaceholder[] = "ابحث بعنوان الكتاب أو المؤلف";
constexpr char kAutoBox[] = "تحديث الكتب المثبّتة وتنزيل الجديد تلقائياً عند التشغيل";
constexpr char kReuseBox[] = "تفعيل «مصادر النص» للكتب المنزّلة (يحتاج مساحة إضافية كبيرة)";
constexpr char kReuseTip[] = "تُحسب بصمات النصوص عند تثبيت كل كتاب لتعرف أين نُقل النص في كتب مكتبتك. أعد "
                             "تنزيل الكتب المثبّتة لتشملها.";
constexpr char kDownloadSelected[] = "تنزيل المحدد";
constexpr char kDownloadAll[] = "تنزيل الكل";
constexpr char kUpdateInstalled[] = "تحديث المثبّت";
constexpr char kRemoveChecked[] = "حذف المحدد";
constexpr char kStop[] = "إيقاف";

} // namespace

void DownloadsWindowController::build()
{
    QPointer<DownloadsWindowController> self(this);
    // Turns a member function into a slot that does nothing once the window is gone, so
    // connections and buttons never call into a deleted controller.
    auto guarded = [self](void (DownloadsWindowController::*method)()) {
        return [self, method] {
            if (self)
                (self.data()->*method)();
        };
    };

    sourceField_ = new QLineEdit(source());
    sourceField_->setFont(Theme::ui(12));
    sourceField_->setLayoutDirection(Qt::LeftToRight);
    sourceField_->setAlignment(Qt::AlignLeft | Qt::AlignAbsolute);
    sourceField_->setToolTip(QString::fromUtf8(kSourceTip));
    // Reload trims the field, stores the text as the source and refreshes. refresh reads the value
    // back through source(), not from the field.
    auto* reload = textButton(QString::fromUtf8(kReload), QStringLiteral("arrow.clockwise"), [self] {
        if (!self)
            return;
        setSource(Characters::trimSpacesAndTabs(self->sourceField_->text()).toString());
        self->refresh();
    });
    auto* choose = textButton(QString::fromUtf8(kChooseFolder), QStringLiteral("folder"), [self] {
        if (!self)
            return;
        // A cancelled folder dialog changes neither the field nor the stored source.
        const auto folder = Dialogs::openFolder(QString::fromUtf8(kChooseMessage), self);
        if (!folder)
            return;
        self->sourceField_->setText(*folder);
        setSource(*folder);
        self->refresh();
    });
    auto* sourceRow = new QHBoxLayout;
    sourceRow->setSpacing(8);
    sourceRow->addWidget(label(QString::fromUtf8(kSourceLabel), 13, QFont::Medium));
    sourceRow->addWidget(sourceField_, 1);
    sourceRow->addWidget(choose);
    sourceRow->addWidget(reload);

    status_ = label(QString(), 13, QFont::Medium);
    status_->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    // The tone is kept as a function, so a palette change, such as switching to night colours,
    // recomputes the colour. Until the first setStatus there is no tone and nothing is repainted.
    followPalette(status_, [this] {
        if (!statusTone_)
            return;
        QPalette p = status_->palette();
        p.setColor(QPalette::WindowText, statusTone_());
        status_->setPalette(p);
    });
    filter_ = new QLineEdit;
    filter_->setPlaceholderText(QString::fromUtf8(kFilterPlaceholder));
    filter_->setFont(Theme::ui(13));
    filter_->setFixedWidth(kFilterWidth);
    filter_->setClearButtonEnabled(true);
    // Every edit of the filter rebuilds the whole tree from source_.
    connect(filter_, &QLineEdit::textChanged, this, guarded(&DownloadsWindowController::rebuildTree));
    auto* statusRow = new QHBoxLayout;
    statusRow->setSpacing(8);
    statusRow->addWidget(status_, 1);
    statusRow->addWidget(filter_);

    model_ = new DownloadsModel(this);
    outline_ = new QTreeView;
    outline_->setModel(model_);
    outline_->setUniformRowHeights(true);
    // The rows' height comes from a delegate: a style sheet would keep the
    // palette it was polished with, and the outline would stay white by night.
    outline_->setItemDelegate(new RowHeightDelegate(kRowHeight, outline_));
    outline_->header()->setDefaultAlignment(Qt::AlignCenter);
    outline_->header()->setStretchLastSection(false);
    for (int c = 0; c < DownloadsModel::ColumnCount; ++c)
        outline_->setColumnWidth(c, kColumnWidths[c]);
    // Only the title column stretches with the window; the others keep the widths set just above.
    outline_->header()->setSectionResizeMode(DownloadsModel::TitleColumn, QHeaderView::Stretch);
    connect(outline_, &QTreeView::doubleClicked, this, [self](const QModelIndex& index) {
        if (self)
            self->activate(index);
    });

    progress_ = new QProgressBar;
    // The bar counts in thousandths: runs and removals set it to (i+1)*1000/n after each book.
    progress_->setRange(0, 1000);
    progress_->setValue(0);
    progress_->setTextVisible(false);
    progress_->setFixedWidth(kProgressWidth);
    progressLabel_ = label(QString(), 12, QFont::Normal, Theme::secondaryLabel());

    // The box starts from the stored auto-update preference and writes each toggle straight back
    // to it.
    autoBox_ = checkbox(QString::fromUtf8(kAutoBox), Preferences::standard().boolValue(QString::fromLatin1(autoKey)));
    connect(autoBox_, &QCheckBox::toggled, this,
            [](bool on) { Preferences::standard().set(QString::fromLatin1(autoKey), on); });
    reuseBox_ = checkbox(QString::fromUtf8(kReuseBox), LocalStore::withReuse());
    reuseBox_->setToolTip(QString::fromUtf8(kReuseTip));
    connect(reuseBox_, &QCheckBox::toggled, this, [](bool on) { LocalStore::setWithReuse(on); });

    auto* buttonRow = new QHBoxLayout;
    buttonRow->setSpacing(14);
    // updateButtons never disables these buttons. While a run or removal is going, run() itself
    // refuses and returns false.
    runButtons_ = {
        textButton(QString::fromUtf8(kDownloadSelected), QStringLiteral("arrow.down.circle.fill"),
                   guarded(&DownloadsWindowController::downloadSelected)),
        textButton(QString::fromUtf8(kDownloadAll), QStringLiteral("square.and.arrow.down.on.square"),
                   guarded(&DownloadsWindowController::downloadAll)),
        textButton(QString::fromUtf8(kUpdateInstalled), QStringLiteral("arrow.triangle.2.circlepath"),
                   guarded(&DownloadsWindowController::updateInstalled)),
    };
    removeButton_ = textButton(QString::fromUtf8(kRemoveChecked), QStringLiteral("trash"), [self] {
        if (self)
            self->removeChecked();
    });
    // Stop sets the shared cancel flag. Runs and removals read it between steps, so a book already
    // in progress is finished first.
    stopButton_ = textButton(QString::fromUtf8(kStop), QStringLiteral("stop.circle"), guarded(&DownloadsWindowController::cancel));
    stopButton_->setEnabled(false);
    for (QPushButton* button : runButtons_)
        buttonRow->addWidget(button);
    buttonRow->addWidget(removeButton_);
    buttonRow->addWidget(stopButton_);
    buttonRow->addStretch(1);
    buttonRow->addWidget(progressLabel_);
    buttonRow->addWidget(progress_);

    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(14, 14, 14, 12);
    column->setSpacing(10);
    column->addLayout(sourceRow);
    column->addLayout(statusRow);
    column->addWidget(outline_, 1);
    column->addWidget(autoBox_);
    column->addWidget(reuseBox_);
    column->addLayout(buttonRow);
}

// Hiding instead of closing keeps the widget alive. The ignore stops Qt from closing or deleting
// it.
void DownloadsWindowController::closeEvent(QCloseEvent* event)
{
    // The window is kept with its catalogue, ticks and any run for the next show().
    hide();
    event->ignore();
}

// Clears catalogStatusShown_ for any status. showCatalogStatus sets it back only after its own
// call here, so the flag is true only while the catalogue line is on screen.
void DownloadsWindowController::setStatus(const QString& text, Tone tone)
{
    catalogStatusShown_ = false;
    status_->setText(text);
    statusTone_ = tone;
    QPalette p = status_->palette();
    p.setColor(QPalette::WindowText, tone());
    status_->setPalette(p);
}

QString DownloadsWindowController::statusText() const
{
    return status_->text();
}

QString DownloadsWindowController::progressText() const
{
    return progressLabel_->text();
}

void DownloadsWindowController::updateButtons()
{
    // A removal inside a run would share the store with the installer's
    // transaction: the button waits for the run to end.
    removeButton_->setEnabled(!running_ && store_);
    // Nothing to stop between runs.
    stopButton_->setEnabled(running_);
}

// ---- Refresh and the tree -----------------------------------------------------

namespace {

constexpr char kChecking[] = "جارٍ التحقّق من المصدر…";
constexpr char kFailedPrefix[] = "تعذّر: ";
constexpr char kNoSource[] = "لم يُحدَّد مصدر للإصدار";

} // namespace

void DownloadsWindowController::refresh()
{
    // The checking message is shown at once. Either the catalogue line or a failure replaces it
    // when the load ends.
    setStatus(QString::fromUtf8(kChecking), &Theme::secondaryLabel);
    // Each refresh takes a new token, and both callbacks compare against it. If a second refresh
    // starts before the first answers, the first one's result or error is dropped.
    const std::uint64_t token = ++refreshToken_;
    const std::int64_t lastRelease = store_ ? store_->lastRelease() : 0;
    const QString text = source();
    // On failure the status shows the reason in the hit tone, but the installed set and tree are
    // still reloaded, so installed books remain listed without a catalogue.
    auto fail = [token](DownloadsWindowController& w, const QString& reason) {
        if (token != w.refreshToken_)
            return;
        w.setStatus(QString::fromUtf8(kFailedPrefix) + reason, &Theme::hit);
        if (w.store_)
            w.model_->setInstalled(w.store_->installed());
        w.rebuildTree();
        emit w.refreshed();
    };
    const QUrl url = base(text);
    if (text.isEmpty() || !url.isValid()) {
        // The failure is posted through a zero timer instead of called at once, so refreshed is
        // emitted after the caller returns, as it is on the worker path. The timer is bound to
        // this, so a deleted window never runs it.
        QTimer::singleShot(0, this, [this, fail] { fail(*this, QString::fromUtf8(kNoSource)); });
        return;
    }
    QPointer<DownloadsWindowController> self(this);
    startWorker([self, token, url, lastRelease, fail] {
        try {
            // Runs on the worker thread. Any std::exception from the load becomes a readable
            // reason through Dist::describe and is posted to the GUI thread.
            auto [index, catalog] = Dist::loadCatalog(url, lastRelease);
            GuiJob::post(self, [token, index = std::move(index), catalog = std::move(catalog)](
                                   DownloadsWindowController& w) mutable {
                if (token != w.refreshToken_)
                    return;
                w.applyCatalog(index, std::move(catalog));
            });
        } catch (const std::exception& error) {
            const QString reason = Dist::describe(error);
            GuiJob::post(self, [fail, reason](DownloadsWindowController& w) { fail(w, reason); });
        }
    });
}

// source_ is prepared from the catalogue before it is moved into catalog_; after the move the
// parameter is no longer used.
void DownloadsWindowController::applyCatalog(const Dist::Index& index, Dist::Catalog catalog)
{
    index_ = index;
    source_ = DownloadsModel::prepare(catalog);
    catalog_ = std::move(catalog);
    // Without a store, the tree is built against an empty installed set, so every book shows as
    // not installed.
    model_->setInstalled(store_ ? store_->installed() : QHash<std::int64_t, QString>());
    showCatalogStatus();
    rebuildTree();
    emit refreshed();
}

// Returns silently until both the catalogue and the index are present. The total counts every
// catalogue book. Updates count installed books whose root differs: three books of 10, 20 and 30
// MB, one of them installed with an older root, give 60 MB and one update.
void DownloadsWindowController::showCatalogStatus()
{
    if (!catalog_ || !index_)
        return;
    const QHash<std::int64_t, QString>& installed = model_->installed();
    std::int64_t bytes = 0;
    int updates = 0;
    for (const Dist::CatBook& book : catalog_->books) {
        bytes += book.size;
        if (installed.contains(book.id) && installed.value(book.id) != book.root)
            ++updates;
    }
    const QString separator = QString::fromUtf8(CountedNoun::separator);
    QString line = QStringLiteral(u"الإصدار ") + Arabic::num(index_->release) + separator + QStringLiteral(u"موقَّع ومطابق") +
                   separator + CountedNoun::books().count(catalog_->books.size()) + QStringLiteral(u" (") + DownloadsModel::mb(bytes) +
                   QStringLiteral(u") · المثبّت ") + Arabic::num(installed.size());
    if (updates > 0)
        line += separator + QStringLiteral(u"تحديثات ") + Arabic::num(updates);
    // The accent is resolved on every call, so a palette change picks up the new colour.
    setStatus(line, [] { return Theme::accent().resolve(); });
    catalogStatusShown_ = true;
}

// rebuildTree passes the filter text to the model. Groups are expanded only while filtering, so
// that the matches show without the user opening each group.
void DownloadsWindowController::rebuildTree()
{
    model_->setTree(source_, filter_->text());
    // After the reset the outline's layout is pending: opening a group only
    // marks it open, and the rows are laid out once, when the view next needs them.
    if (model_->filtering())
        for (int r = 0; r < model_->rowCount(); ++r)
            outline_->expand(model_->index(r, 0));
}

// True for a book not in the installed set, or installed under a different root. An installed root
// "a" against a catalogue root "b" counts as needing an install.
bool DownloadsWindowController::needsInstalling(const Dist::CatBook& book) const
{
    const auto found = model_->installed().constFind(book.id);
    return found == model_->installed().constEnd() || *found != book.root;
}

// ---- Runs ---------------------------------------------------------------------------

void DownloadsWindowController::downloadSelected()
{
    constexpr char kNothingTitle[] = "لا شيء لتنزيله";
    constexpr char kNothingText[] = "حدّد كتباً غير مثبّتة أو لها تحديث.";

    // Only ticked books that need installing are queued. Ticked books already up to date are
    // dropped without a message, and the alert appears only when nothing is left.
    if (!catalog_)
        return;
    QList<Dist::CatBook> list;
    for (const Dist::CatBook& book : catalog_->books)
        if (model_->checked.contains(book.id) && needsInstalling(book))
            list.append(book);
    if (list.isEmpty()) {
        Dialogs::alert(QString::fromUtf8(kNothingTitle), QString::fromUtf8(kNothingText), this);
        return;
    }
    run(list);
}

void DownloadsWindowController::downloadAll()
{
    constexpr char kConfirmDownload[] = "نزّل";

    if (!catalog_)
        return;
    QList<Dist::CatBook> list;
    std::int64_t bytes = 0;
    for (const Dist::CatBook& book : catalog_->books)
        if (needsInstalling(book)) {
            list.append(book);
            bytes += book.size;
        }
    // The question counts and sizes only the books that need installing. Answer 0 is the first
    // choice, the download button; cancel or closing the dialog leaves things as they are.
    const auto answer = Dialogs::choose(
        QStringLiteral(u"تنزيل ") + CountedNoun::books().count(list.size(), CountedNoun::Case::genitive) + u'؟',
        QStringLiteral(u"الحجم المضغوط ") + DownloadsModel::mb(bytes) +
            QStringLiteral(u". يُثبَّت كل كتاب ويُفهرس للبحث على جهازك."),
        {QString::fromUtf8(kConfirmDownload), QString::fromUtf8(Dialogs::cancelTitle)});
    if (answer == 0)
        run(list);
}

void DownloadsWindowController::updateInstalled()
{
    constexpr char kUpToDate[] = "كل الكتب المثبّتة محدَّثة";

    if (!catalog_)
        return;
    QList<Dist::CatBook> list;
    // New books are left out. Only books already installed whose root has changed are updated.
    for (const Dist::CatBook& book : catalog_->books)
        if (model_->installed().contains(book.id) && model_->installed().value(book.id) != book.root)
            list.append(book);
    if (list.isEmpty()) {
        Dialogs::alert(QString::fromUtf8(kUpToDate), QString(), this);
        return;
    }
    run(list);
}

namespace {

constexpr char kMeaningStage[] = "تجهيز البحث بالمعنى…";
constexpr char kMeaningFailure[] = "البحث بالمعنى: ";
constexpr char kFormsFailure[] = "صيغ البحث في الكتب المثبتة: ";

} // namespace

// Returns false without side effects while a run or removal is going, or without a catalogue,
// index or store. Otherwise it marks the window running, copies everything the worker needs, and
// returns true before any book is installed.
bool DownloadsWindowController::run(const QList<Dist::CatBook>& books, std::function<void()> completion)
{
    if (running_ || !catalog_ || !index_ || !store_)
        return false;
    running_ = true;
    *cancelFlag_ = false;
    progress_->setValue(0);
    updateButtons();

    // The catalogue, release, URL and hooks are copied, so the worker never reads window members
    // that a refresh may replace during the run.
    const Dist::Catalog catalog = *catalog_;
    const std::int64_t release = index_->release;
    const QUrl url = base(source());
    const QString storePath = LocalStore::path();
    auto install = installer;
    auto wait = pause;
    auto fetchModel = modelFetcher;
    auto buildVectors = vectorBuilder;
    QPointer<DownloadsWindowController> self(this);
    std::shared_ptr<std::atomic<bool>> cancel = cancelFlag_;
    // A store from before the search's page index gets it beside the
    // installs, which keep it up to date meanwhile.
    if (indexPages)
        indexPages(storePath);
    // The worker's own connection to the store: the window's stays free for
    // its reads while books are written.
    startWorker([=]() mutable {
        std::unique_ptr<LocalStore> store = LocalStore::open(storePath);
        // If the worker cannot open the store, the run ends with the store's path as
        // unopenedStore, so finishRun tells the user instead of showing an empty success.
        if (!store) {
            GuiJob::post(self, [completion, storePath](DownloadsWindowController& w) {
                w.finishRun({}, completion, storePath);
            });
            return;
        }
        // Pages stored in an older normal form are written in the current
        // one before the books go in.
        const bool formsFailed =
            store->refreshNormalForm([&] { return !cancel->load(); }) == LocalStore::FormRefresh::failed;
        // Said before the books' own failures; the books still go in, and the
        // next run takes the forms up where this one failed.
        const QString formsFailure = formsFailed
            ? QString::fromUtf8(kFormsFailure) + LocalStore::installFailure(store->db().failure())
            : QString();
        // Narrators read under older chain rules are read again, once,
        // before the books; the run's last line says so.
        const QString notice =
            LocalStore::narratorsRefreshNotice(store->refreshNarrators([&] { return !cancel->load(); }));
        if (!notice.isEmpty())
            GuiJob::post(self, [notice](DownloadsWindowController& w) {
                w.narratorsNotice_ = notice;
                w.progressLabel_->setText(notice);
            });
        // DownloadRun::run installs each book through the copied installer. Its callbacks report
        // the title and the bar on the GUI thread, and it may pause through the wait hook.
        DownloadRun::Report report = DownloadRun::run(
            books,
            [&](const Dist::CatBook& book) { install(*store, book, catalog, release, url); },
            *cancel, wait,
            [&](int i, int n, const QString& title) {
                // Captured by value because the lambda runs later on the GUI thread, after this
                // callback's references are gone.
                GuiJob::post(self, [=](DownloadsWindowController& w) {
                    w.progressLabel_->setText(Arabic::num(i + 1) + QStringLiteral(" / ") + Arabic::num(n) +
                                              QStringLiteral(": ") + title);
                });
            },
            [&](int i, int n) {
                // Book 3 of 8 sets the bar to (2+1)*1000/8 = 375.
                GuiJob::post(self,
                             [=](DownloadsWindowController& w) { w.progress_->setValue((i + 1) * 1000 / n); });
            });
        // Prepended so that the form failure heads the failure list that finishRun shows.
        if (formsFailed)
            report.failures.prepend(formsFailure);
        // The release is recorded after every run that reaches this point, including stopped runs
        // and runs with failures.
        store->setRelease(release);
        // Deduplication, the checkpoint and the meaning vectors run only when at least one book
        // was attempted.
        if (report.attempted > 0) {
            store->dedupNarrators();
            store->checkpoint();
            if (catalog.smart) {
                // The page vectors follow the installed books here, on the
                // worker, so the window keeps turning while they are built.
                GuiJob::post(self, [](DownloadsWindowController& w) {
                    w.progressLabel_->setText(QString::fromUtf8(kMeaningStage));
                    w.progress_->setValue(0);
                });
                try {
                    fetchModel(*catalog.smart, url);
                    // The builder reports a fraction; 0.5 sets the bar to 500 of its 1000.
                    buildVectors(storePath, [&self](double done) {
                        GuiJob::post(self, [done](DownloadsWindowController& w) {
                            w.progress_->setValue(int(done * 1000));
                        });
                    });
                    SharedMeaningIndex::reset();
                } catch (const std::exception& e) {
                    // A failure of the meaning stage joins the book failures; the books installed
                    // before it stay installed.
                    report.failures.append(QString::fromUtf8(kMeaningFailure) + Dist::describe(e));
                }
            }
        }
        // Closed before the window hears of the end, which may reopen the store.
        store.reset();
        // The report and completion are copied into the posted job, since the worker's locals end
        // with this lambda.
        GuiJob::post(self, [report, completion](DownloadsWindowController& w) { w.finishRun(report, completion); });
    });
    return true;
}

void DownloadsWindowController::finishRun(const DownloadRun::Report& report, std::function<void()> completion,
                                          const std::optional<QString>& unopenedStore)
{
    constexpr char kFailuresTitle[] = "تعذّر تثبيت بعض الكتب";
    constexpr char kNotStartedTitle[] = "تعذّر بدء التنزيل";
    constexpr char kNotStartedText[] = "تعذّر فتح المكتبة المحلية لكتابة الكتب فيها:";
    constexpr char kNotStartedLabel[] = "لم يبدأ التنزيل";

    // Cleared before any other step, so the buttons come back even on the early return below.
    running_ = false;
    updateButtons();
    // A run that never began installs nothing and must not pass for one that
    // found nothing to do.
    if (unopenedStore) {
        progressLabel_->setText(QString::fromUtf8(kNotStartedLabel));
        Dialogs::alert(QString::fromUtf8(kNotStartedTitle),
                       QString::fromUtf8(kNotStartedText) + QLatin1Char('\n') + *unopenedStore, this);
        if (completion)
            completion();
        emit runFinished();
        return;
    }
    // store_ is set here because run() refuses to start without it. The window's own connection
    // reads what the worker wrote.
    model_->setInstalled(store_->installed());
    // The last stage may report short of its end: a run that is over is shown over.
    progress_->setValue(progress_->maximum());
    // Without failures, the label counts the books attempted; with failures, it counts the errors.
    // A narrators notice is appended and then cleared, so it does not carry into the next run.
    progressLabel_->setText((report.failures.isEmpty()
                                 ? QStringLiteral(u"اكتمل: ") + CountedNoun::books().count(report.attempted)
                                 : QStringLiteral(u"اكتمل مع ")
                                       + errors().count(report.failures.size(), CountedNoun::Case::genitive))
                            + (narratorsNotice_.isEmpty() ? QString() : QStringLiteral(" · ") + narratorsNotice_));
    narratorsNotice_.clear();
    Notifier::postLibraryChanged();
    rebuildTree();
    // The new refresh reloads the catalogue, so the status line recounts installed books and
    // updates.
    refresh();
    if (!report.failures.isEmpty())
        Dialogs::alert(QString::fromUtf8(kFailuresTitle), report.failures.mid(0, failuresShown).join(u'\n'), this);
    // The completion runs after any alert has been dismissed; activate passes its open step here.
    if (completion)
        completion();
    emit runFinished();
}

// Only ticked books that are installed are removed. A title is taken from the catalogue if one is
// loaded; otherwise it stays empty and a failure is named by the book's id number.
bool DownloadsWindowController::removeChecked()
{
    constexpr char kRunningRemoval[] = "لا يُحذف كتاب أثناء التنزيل: أوقف التنزيل أو انتظر انتهاءه.";

    if (!store_)
        return false;
    if (running_) {
        Dialogs::alert(QString::fromUtf8(kRunningRemoval), QString(), this);
        return false;
    }
    QList<std::pair<std::int64_t, QString>> books;
    for (const std::int64_t id : std::as_const(model_->checked)) {
        if (!model_->installed().contains(id))
            continue;
        QString title;
        if (catalog_) {
            // A linear scan of the catalogue for each ticked id. If an id repeats, the last match
            // wins.
            for (const Dist::CatBook& book : catalog_->books)
                if (book.id == id)
                    title = book.title;
        }
        books.append({id, title});
    }
    if (books.isEmpty())
        return false;
    // Removing a book rewrites the store's indexes, seconds for a few books:
    // the worker does it on its own connection, as a run installs, and the
    // window shows the same progress meanwhile.
    running_ = true;
    *cancelFlag_ = false;
    progress_->setValue(0);
    updateButtons();
    const QString storePath = LocalStore::path();
    auto remove = remover;
    std::shared_ptr<std::atomic<bool>> cancel = cancelFlag_;
    QPointer<DownloadsWindowController> self(this);
    struct Removal {
        int removed = 0;
        QStringList failures;
        QList<std::int64_t> ids;
        std::optional<QString> unopenedStore;
    };
    // A pool job, which quitting waits for, so that the store is never left
    // in the middle of a book's removal; a stop is taken between two books.
    GuiJob::run(
        this,
        [=] {
            Removal result;
            for (const auto& book : books)
                result.ids.append(book.first);
            std::unique_ptr<LocalStore> store = LocalStore::open(storePath);
            if (!store) {
                result.unopenedStore = storePath;
                return result;
            }
            const int n = int(books.size());
            // The cancel flag is read before each book, so a stop leaves the remaining books
            // installed. result.ids still lists them all, and finishRemoval unticks only those no
            // longer installed.
            for (int i = 0; i < n && !cancel->load(); ++i) {
                GuiJob::post(self, [=](DownloadsWindowController& w) {
                    w.progressLabel_->setText(Arabic::num(i + 1) + QStringLiteral(" / ") + Arabic::num(n) +
                                              QStringLiteral(": ") + books[i].second);
                });
                // A failed removal is recorded by title, or by id when the title is empty, and the
                // loop goes on to the next book.
                if (remove(*store, books[i].first))
                    ++result.removed;
                else
                    result.failures.append(books[i].second.isEmpty() ? Arabic::num(books[i].first) : books[i].second);
                // Three books give 333, 666 and 1000.
                GuiJob::post(self, [=](DownloadsWindowController& w) { w.progress_->setValue((i + 1) * 1000 / n); });
            }
            // Pages of the books left may have heard a fork's link only on
            // the books removed. A failed settling changes nothing and keeps
            // its marks, so the next install or removal settles those pages.
            if (result.removed > 0)
                store->settleForks();
            return result;
        },
        [](DownloadsWindowController& w, Removal result) {
            w.finishRemoval(result.removed, result.failures, result.ids, result.unopenedStore);
        });
    return true;
}

void DownloadsWindowController::finishRemoval(int removed, const QStringList& failures,
                                              const QList<std::int64_t>& books,
                                              const std::optional<QString>& unopenedStore)
{
    constexpr char kRemoved[] = "اكتمل الحذف: ";
    constexpr char kNotRemoved[] = "، وتعذّر حذف ";
    constexpr char kRemovalFailuresTitle[] = "تعذّر حذف بعض الكتب";
    constexpr char kRemovalNotStartedTitle[] = "تعذّر بدء الحذف";
    constexpr char kRemovalNotStartedText[] = "تعذّر فتح المكتبة المحلية لحذف الكتب منها:";
    constexpr char kRemovalNotStartedLabel[] = "لم يبدأ الحذف";

    // Cleared first, so the buttons come back on the early return as well.
    running_ = false;
    updateButtons();
    // A removal that never began removed nothing and must not pass for one that did.
    if (unopenedStore) {
        progressLabel_->setText(QString::fromUtf8(kRemovalNotStartedLabel));
        Dialogs::alert(QString::fromUtf8(kRemovalNotStartedTitle),
                       QString::fromUtf8(kRemovalNotStartedText) + QLatin1Char('\n') + *unopenedStore, this);
        emit runFinished();
        return;
    }
    // The installed set is read back through the window's own connection after the worker's
    // connection has finished.
    model_->setInstalled(store_->installed());
    // A removed book's tick has done its work; left on, it would keep its
    // group half ticked.
    for (const std::int64_t id : books)
        if (!model_->installed().contains(id))
            model_->checked.remove(id);
    // A failed refresh's message stays until the next refresh.
    if (catalogStatusShown_)
        showCatalogStatus();
    // The label counts the books removed; when some failed, it adds the failed count in the
    // genitive.
    QString label = QString::fromUtf8(kRemoved) + CountedNoun::books().count(removed);
    if (!failures.isEmpty())
        label += QString::fromUtf8(kNotRemoved) + CountedNoun::books().count(failures.size(), CountedNoun::Case::genitive);
    progressLabel_->setText(label);
    Notifier::postLibraryChanged();
    rebuildTree();
    if (!failures.isEmpty())
        Dialogs::alert(QString::fromUtf8(kRemovalFailuresTitle), failures.mid(0, failuresShown).join(u'\n'), this);
    emit runFinished();
}

namespace {

constexpr char kNotInLibraryTitle[] = "الكتاب منزَّل في المكتبة المحلية";
constexpr char kNotInLibraryText[] = "افتح الإعدادات واختر «الكتب المنزّلة» مصدراً للمكتبة لتقرأه.";

} // namespace

// Double-click handler. Rows without a book, such as groups, do nothing. The book is copied before
// use, since later steps reset the model it came from.
void DownloadsWindowController::activate(const QModelIndex& index)
{
    const Dist::CatBook* found = model_->bookAt(index);
    if (!found)
        return;
    const Dist::CatBook book = *found;
    QPointer<DownloadsWindowController> self(this);
    // openInLibrary is an optional hook. A false answer means the library cannot show the book,
    // and the user is told how to choose the downloaded books as the library's source.
    auto open = [self, id = book.id] {
        if (!self || !openInLibrary)
            return;
        if (!openInLibrary(id))
            Dialogs::alert(QString::fromUtf8(kNotInLibraryTitle), QString::fromUtf8(kNotInLibraryText), self);
    };
    if (!needsInstalling(book)) {
        open();
        return;
    }
    // A book that is missing or outdated is installed first and opened as the run's completion. If
    // run() refuses, because another run or removal is going, nothing is opened.
    run({book}, open);
}

} // namespace quorvel
