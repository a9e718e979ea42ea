/*
 * Exercises the main window controller with GoogleTest cases built on a fixture library. The cases
 * cover the welcome view and tab strip, selecting and closing tabs, opening books and quick
 * searches, deferred session autosave, explicit save and restore, reloads after library changes,
 * search mode, night reading, keyboard focus order, the digits preference, and Escape in the side
 * windows. Most cases build a FixtureLib, construct a controller on its library, and drive it
 * through public calls. They then check tabs(), active(), the strip, the host's pinned subviews
 * and the stored session value. FakeTab replaces real tab content to record the calls the window
 * makes through the TabContent interface. Theme cases flip a Settings value, post a Notifier
 * change, and then wait with EXPECT_EVENTUALLY for widgets to repaint.
 */
#include "ui/WindowTestSupport.h"

#include "core/Arabic.h"
#include "core/Build.h"
#include "core/BookTitles.h"
#include "core/Notifier.h"
#include "core/Preferences.h"
#include "core/SQLiteDB.h"
#include "core/Settings.h"
#include "core/Theme.h"
#include "support/ScopedEnv.h"
#include "support/Wait.h"
#include "ui/kit/Dialogs.h"
#include "ui/kit/HoverButton.h"
#include "ui/kit/TabButton.h"
#include "ui/kit/PillView.h"
#include "ui/kit/Widgets.h"
#include "ui/reader/ReaderTestSupport.h"
#include "ui/reader/ReaderView.h"
#include "ui/reader/SmartPopover.h"
#include "ui/search/ResultsModel.h"
#include "ui/downloads/DownloadsWindowController.h"
#include "ui/search/SearchTabView.h"
#include "ui/search/SearchWindowController.h"
#include "ui/shell/AboutWindow.h"
#include "ui/shell/MainWindowController.h"
#include "ui/shell/SettingsWindowController.h"
#include "ui/shell/TabStrip.h"
#include "ui/shell/WelcomeView.h"

#include <QApplication>
#include <QComboBox>
#include <QLineEdit>
#include <QMessageBox>
#include <QRegularExpression>
#include <QTableView>
#include <QTextBrowser>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QTextBrowser>

#include <QAbstractButton>
#include <QLabel>
#include <QTreeView>

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>

using namespace quorvel;

namespace {

// Fixture that every case here derives from; beyond the key list it adds only two static helpers,
// both acting on a controller passed in.
class MainWindowTest : public test::WindowTest {
protected:
    // Hands WindowTest the search-mode, restore-session and night-reading keys, the three
    // preferences that cases below change directly through Preferences or Settings.
    MainWindowTest()
        : WindowTest({MainWindowController::searchModeKey, Settings::restoreSessionKey, Settings::nightReadingKey})
    {
    }

    // Opens a search tab for a text through the top bar's field.
    static void search(MainWindowController& w, const QString& text)
    {
        // quickSearch takes no argument and reads the field, so the text must be set first; the
        // field keeps it afterwards, as quickSearchTakesQuotedPhrasesWhole checks.
        w.searchField()->setText(text);
        w.quickSearch();
    }

    // Collects each tab's title in strip order, the form most cases compare against an expected
    // list; for a FakeTab the title is its number as text.
    static QStringList titles(const MainWindowController& w)
    {
        QStringList list;
        for (const auto& tab : w.tabs())
            list.append(tab->title());
        return list;
    }
};

// A tab that records what the window asks of it.
class FakeTab : public TabContent {
public:
    // number drives both title() and sessionJSON(), so two fakes can be told apart in titles() and
    // in the window's session.
    explicit FakeTab(int number) : number(number) {}
    QString title() const override { return QString::number(number); }
    QString symbol() const override { return QStringLiteral("sparkles"); }
    // The entry {"k":"fake","n":number} is found verbatim in the window's session tabs array in
    // theWindowTalksToItsTabsThroughTheirInterface.
    Json::Value sessionJSON() const override { return {{"k", "fake"}, {"n", number}}; }
    // Always returns false, reporting that the entry was not taken up.
    bool restore(const Json::Value&) override { return false; }
    // Each hook appends a marker, so calls holds the exact sequence of activate, deactivate and
    // close? requests the window made.
    void activate() override { calls.append(QStringLiteral("activate")); }
    void deactivate() override { calls.append(QStringLiteral("deactivate")); }
    // Logs the request before answering, so a refused close still shows in calls; mayClose starts
    // false, so a fresh fake refuses every close.
    bool requestClose() override
    {
        calls.append(QStringLiteral("close?"));
        return mayClose;
    }

    int number;
    bool mayClose = false;
    QStringList calls;
};

} // namespace

TEST_F(MainWindowTest, startsEmptyWithTheWelcomeViewAndRecentBooks)
{
    test::FixtureLib fixture;
    ASSERT_TRUE(fixture.lib);
    // Eight views cycle through books 1, 2 and 3 (1 + i % 3) at seqs 2 to 9; the recent list only
    // has to be non-empty and no longer than recentLimit.
    for (int i = 0; i < 8; ++i)
        fixture.lib->setLastViewed(1 + i % 3, 2 + i);
    MainWindowController w(fixture.lib);
    // With no tab open, active() is -1, the strip is hidden and the host pins only the welcome
    // view.
    EXPECT_EQ(w.active(), -1);
    EXPECT_TRUE(w.tabStrip()->isHidden());
    EXPECT_EQ(pinnedSubviews(w.host()), QList<QWidget*>{w.welcome()});
    EXPECT_GE(w.welcome()->recent().size(), 1);
    EXPECT_LE(w.welcome()->recent().size(), MainWindowController::recentLimit);
    // The pill shows the fixture's book count in Arabic-Indic digits: three here, the same count
    // the library-change case later brings down to two and then one.
    EXPECT_EQ(w.pill()->text(), QStringLiteral("٣"));
    EXPECT_EQ(w.windowTitle(), QStringLiteral("مكتبة قورفل"));
    EXPECT_EQ(w.minimumSize(), QSize(980, 620));

    // A recent entry opens its book in a tab, which replaces the welcome view.
    w.welcome()->recent().first().second();
    // Calling the second member of the first recent entry (its action) opens one tab that becomes
    // active at index 0, is mirrored in the strip, and takes the welcome view's place in the host.
    ASSERT_EQ(w.tabs().size(), 1);
    EXPECT_EQ(w.active(), 0);
    EXPECT_FALSE(w.tabStrip()->isHidden());
    EXPECT_EQ(pinnedSubviews(w.host()), QList<QWidget*>{w.tabs()[0]->view()});
    EXPECT_EQ(w.tabStrip()->active(), 0);
}

TEST_F(MainWindowTest, topBarReadsFromTheRightInItsOrder)
{
    test::FixtureLib fixture;
    MainWindowController w(fixture.lib);
    // A fixed size and a shown window give the layout real geometry; processEvents lets it settle
    // before positions are read.
    w.resize(1400, 860);
    w.show();
    QCoreApplication::processEvents();
    // x is a widget's horizontal centre in window coordinates; sorting by descending x reads the
    // bar from the right, as a right-to-left reader would.
    auto x = [&](QWidget* child) { return child->mapTo(&w, QPoint(child->width() / 2, 0)).x(); };

    QList<HoverButton*> buttons = w.topBar()->findChildren<HoverButton*>();
    std::sort(buttons.begin(), buttons.end(), [&](QWidget* a, QWidget* b) { return x(a) > x(b); });
    QStringList tips;
    for (HoverButton* b : buttons)
        tips.append(b->toolTip());
    // The tooltips, read from the right, pin both the set of top-bar buttons and their order;
    // twelve buttons in all.
    EXPECT_EQ(tips, (QStringList{"الكتب", "القرآن الكريم", "البحث", "البحث الذكي: اسأل الكتب", "التعليقات والعلامات",
                                 "المؤلّفون", "حفظ الجلسة", "النوافذ", "الإعدادات", "الإبلاغ عن خطأ", "عن مكتبة قورفل",
                                 "صورة الأصل / تصدير PDF"}));
    // The search group reads mode switch, field, source button, pill; the pill
    // ends the bar on the left.
    EXPECT_GT(x(w.searchField()), x(buttons.last()));
    // Field > last button > pill in x: the leftmost HoverButton sits between the field and the
    // pill.
    EXPECT_GT(x(buttons.last()), x(w.pill()));
    // The pill's left edge is 10 pixels from the window's left and the first button's right edge 8
    // pixels from the window's right; the bar is 46 pixels high.
    EXPECT_EQ(w.pill()->mapTo(&w, QPoint()).x(), 10);
    EXPECT_EQ(w.width() - buttons.first()->mapTo(&w, QPoint(buttons.first()->width(), 0)).x(), 8);
    EXPECT_EQ(w.topBar()->height(), 46);
}

TEST_F(MainWindowTest, closingATabActivatesTheOneNowAtItsPlace)
{
    test::FixtureLib fixture;
    MainWindowController w(fixture.lib);
    // Four quick searches open four tabs titled from their text, in order.
    for (const char* t : {"أ", "ب", "ج", "د"})
        search(w, QString::fromUtf8(t));
    w.select(0);
    // Closing index 2 while tab 0 is in front still moves the focus: the tab that slides into
    // index 2 becomes active, in both window and strip.
    w.close(2);
    EXPECT_EQ(titles(w), (QStringList{"بحث: أ", "بحث: ب", "بحث: د"}));
    EXPECT_EQ(w.active(), 2);
    EXPECT_EQ(w.tabStrip()->active(), 2);

    // Indexes -1 and 3 for close and 7 for select are out of range and ignored: three tabs remain
    // and 2 stays active.
    w.close(-1);
    w.close(3);
    w.select(7);
    EXPECT_EQ(w.tabs().size(), 3);
    EXPECT_EQ(w.active(), 2);

    w.select(1);
    w.close(2); // the last tab while another is active: the new last becomes active
    EXPECT_EQ(w.active(), 1);

    // close(0) and then closeActive remove the last two tabs; with none left, the window returns
    // to the empty state checked at the start.
    w.close(0);
    w.closeActive();
    EXPECT_TRUE(w.tabs().isEmpty());
    EXPECT_EQ(w.active(), -1);
    EXPECT_TRUE(w.tabStrip()->isHidden());
    EXPECT_EQ(pinnedSubviews(w.host()), QList<QWidget*>{w.welcome()});
}

TEST_F(MainWindowTest, openBookReusesItsTabAndIgnoresUnknownBooks)
{
    test::FixtureLib fixture;
    MainWindowController w(fixture.lib);
    // Book 999 is not in the fixture, so no tab opens.
    w.openBook(999, 1);
    EXPECT_TRUE(w.tabs().isEmpty());
    // Book 1 is opened twice: the second call reuses tab 0, moves its reader to seq 5 and puts it
    // in front, leaving two tabs with active 0; book 2 is opened with no seq at all.
    w.openBook(1, 3);
    w.openBook(2, std::nullopt);
    w.openBook(1, 5);
    ASSERT_EQ(w.tabs().size(), 2);
    EXPECT_EQ(w.active(), 0);
    ReaderView* reader = w.tabs()[0]->reader();
    ASSERT_NE(reader, nullptr);
    EXPECT_EQ(reader->seq(), 5);
    // A book tab takes the book's title and the closed-book symbol.
    EXPECT_EQ(w.tabs()[0]->title(), QStringLiteral("موطأ الإمام مالك"));
    EXPECT_EQ(w.tabs()[0]->icon(), QStringLiteral("book.closed.fill"));
}

TEST_F(MainWindowTest, quickSearchTakesQuotedPhrasesWhole)
{
    test::FixtureLib fixture;
    MainWindowController w(fixture.lib);
    // Whitespace alone (spaces and a tab) opens nothing.
    search(w, QStringLiteral(" \t "));
    EXPECT_TRUE(w.tabs().isEmpty());

    // A quoted phrase with whitespace around it becomes one phrase; unquoted words split on runs
    // of spaces, the double space yielding two phrases and no empty one.
    search(w, QStringLiteral("\t\"الصلاة الوسطى\" "));
    search(w, QStringLiteral("الصلاة  الوسطى"));
    ASSERT_EQ(w.tabs().size(), 2);
    auto* quoted = qobject_cast<SearchTabView*>(w.tabs()[0]->view());
    auto* words = qobject_cast<SearchTabView*>(w.tabs()[1]->view());
    EXPECT_EQ(quoted->query().andPhrases, QStringList{QStringLiteral("الصلاة الوسطى")});
    EXPECT_EQ(words->query().andPhrases, (QStringList{QStringLiteral("الصلاة"), QStringLiteral("الوسطى")}));
    EXPECT_EQ(w.searchField()->text(), QStringLiteral("الصلاة  الوسطى")); // the field keeps its text
}

TEST_F(MainWindowTest, tenQuickTabSwitchesWriteTheSessionOnce)
{
    test::FixtureLib fixture;
    MainWindowController w(fixture.lib);
    // Three book tabs; the wait lets the autosave those openings started finish, so its write
    // cannot be counted below.
    w.openBook(1, 2);
    w.openBook(2, 2);
    w.openBook(3, 2);
    ASSERT_TRUE(QTest::qWaitFor([&] { return !w.autosavePending(); }, 20000));
    // Blanks the stored session so that any non-empty value later can only come from the burst.
    fixture.lib->setKV(MainWindowController::sessionKey, QString());

    QSignalSpy stored(&w, &MainWindowController::sessionStored);
    // i % 3 runs 0, 1, 2 three times and ends at 9 % 3 = 0, the active index the stored JSON must
    // show.
    for (int i = 0; i < 10; ++i) {
        w.select(i % 3);
        // The posted events only: however slowly a busy machine runs the
        // burst, no timer fires inside it, and the debounce is what is tested.
        QCoreApplication::sendPostedEvents();
    }
    // Right after the burst nothing is stored: the write is deferred rather than made per switch.
    EXPECT_EQ(stored.count(), 0);
    EXPECT_EQ(fixture.lib->kv(MainWindowController::sessionKey), QString());
    // Waits up to 20 s for the single deferred write.
    ASSERT_TRUE(QTest::qWaitFor([&] { return stored.count() > 0; }, 20000));
    // That no second write follows the first is shown only by time passing.
    QTest::qWait(100);
    EXPECT_EQ(stored.count(), 1);

    // The stored value is JSON with active and a tabs array whose book entries use k for kind and
    // b for book id.
    const auto session = fixture.lib->kv(MainWindowController::sessionKey);
    ASSERT_TRUE(session);
    const auto json = Json::parse(session->toUtf8());
    ASSERT_TRUE(json);
    EXPECT_EQ((*json)["active"], 0); // the tenth switch selected tab 0
    ASSERT_EQ((*json)["tabs"].size(), 3u);
    EXPECT_EQ((*json)["tabs"][1]["k"], "book");
    EXPECT_EQ((*json)["tabs"][1]["b"], 2);
}

TEST_F(MainWindowTest, libraryChangesReloadOnlyTheLocalStore)
{
    // local is a file named library.db, other a default fixture; each gets its own controller in
    // the same process.
    test::FixtureLib local(QStringLiteral("library.db"));
    test::FixtureLib other;
    ASSERT_TRUE(local.lib && other.lib);
    local.lib->setLastViewed(1, 4);
    MainWindowController w(local.lib);
    MainWindowController master(other.lib);
    // Titles of the welcome view's recent entries, taken from each entry's first member.
    auto recentTitles = [&] {
        QStringList list;
        for (const auto& entry : w.welcome()->recent())
            list.append(entry.first);
        return list;
    };
    ASSERT_TRUE(recentTitles().contains(QStringLiteral("موطأ الإمام مالك")));

    // A download run removed book 1 from both files.
    for (const QString& path : {local.path, other.path}) {
        // Rows are deleted through a separate SQLiteDB handle on each file, so the Library objects
        // learn of it only through the notice.
        auto db = SQLiteDB::open(path, false);
        ASSERT_TRUE(db);
        ASSERT_TRUE(db->run(QStringLiteral("DELETE FROM books WHERE id = ?"), {std::int64_t(1)}));
    }
    Notifier::postLibraryChanged();
    // Both files lost book 1, yet only the controller on library.db reloads: its pill drops to two
    // and the recent entry goes, while master's pill and other.lib's list still count three.
    EXPECT_EQ(w.pill()->text(), QStringLiteral("٢"));
    EXPECT_FALSE(recentTitles().contains(QStringLiteral("موطأ الإمام مالك")));
    EXPECT_EQ(master.pill()->text(), QStringLiteral("٣"));
    EXPECT_EQ(other.lib->books().size(), 3);

    // With tabs open only the pill follows.
    w.openBook(2, 1);
    auto db = SQLiteDB::open(local.path, false);
    // Deleting book 3 leaves book 2 alone in library.db: the pill reads one, and the tab on book 2
    // stays open.
    ASSERT_TRUE(db->run(QStringLiteral("DELETE FROM books WHERE id = ?"), {std::int64_t(3)}));
    Notifier::postLibraryChanged();
    EXPECT_EQ(w.pill()->text(), QStringLiteral("١"));
    EXPECT_EQ(w.tabs().size(), 1);
}

TEST_F(MainWindowTest, storedSmartModeStartsWithTheQuestionPlaceholder)
{
    test::FixtureLib fixture;
    // Mode 1 stored before construction makes the controller start in smart mode with the question
    // placeholder.
    Preferences::standard().set(MainWindowController::searchModeKey, 1);
    MainWindowController smart(fixture.lib);
    EXPECT_EQ(smart.searchMode(), 1);
    EXPECT_EQ(smart.searchField()->placeholderText(), QStringLiteral("اسأل الكتب سؤالاً…"));
    // setSearchMode(0) writes 0 back to the preferences and swaps the placeholder, so a controller
    // built afterwards starts in classic mode.
    smart.setSearchMode(0);
    EXPECT_EQ(Preferences::standard().integerValue(MainWindowController::searchModeKey), 0);
    EXPECT_EQ(smart.searchField()->placeholderText(), QStringLiteral("بحث في جميع الكتب"));
    MainWindowController classic(fixture.lib);
    EXPECT_EQ(classic.searchMode(), 0);
}

TEST_F(MainWindowTest, closingTheWindowSavesTheSessionAndEndsTheApplication)
{
    test::FixtureLib fixture;
    bool ended = false;
    {
        MainWindowController w(fixture.lib);
        // onTerminate is the hook the test watches for the application ending; it is set before
        // anything closes.
        w.onTerminate = [&] { ended = true; };
        w.openBook(2, 3);
        // A stale value that closing the window must overwrite.
        fixture.lib->setKV(MainWindowController::sessionKey, QStringLiteral("old"));
        w.show();
        w.close(0);
        w.closeActive(); // no tab left: the window stays, with its welcome
        EXPECT_FALSE(ended);
        // The qualified call reaches QMainWindow::close, which the controller's own close(int) for
        // tabs would otherwise hide; it writes the empty session and ends the application.
        w.QMainWindow::close();
        EXPECT_TRUE(ended);
        // With no tabs the session is active -1 and an empty tabs array.
        EXPECT_EQ(fixture.lib->kv(MainWindowController::sessionKey), QStringLiteral("{\"active\":-1,\"tabs\":[]}"));
    }

    // With restore-session off, closing still ends the application but leaves the stored value as
    // it was.
    Settings::setRestoreSession(false);
    ended = false;
    MainWindowController w(fixture.lib);
    w.onTerminate = [&] { ended = true; };
    fixture.lib->setKV(MainWindowController::sessionKey, QStringLiteral("kept"));
    w.show();
    w.QMainWindow::close();
    EXPECT_TRUE(ended);
    EXPECT_EQ(fixture.lib->kv(MainWindowController::sessionKey), QStringLiteral("kept"));
}

TEST_F(MainWindowTest, explicitSaveConfirmsWithTheTabCount)
{
    test::FixtureLib fixture;
    // ScriptedDialogs records each dialog request, with its title, text and whether it had a
    // window, for inspection.
    ScriptedDialogs dialogs;
    MainWindowController w(fixture.lib);
    w.openBook(1, 1);
    w.openBook(2, 1);
    // saveSession(true) confirms with a dialog whose text carries the tab count in Arabic-Indic
    // digits, two here; saveSession(false) adds no dialog.
    w.saveSession(true);
    ASSERT_EQ(dialogs.requests().size(), 1);
    EXPECT_EQ(dialogs.requests()[0].title, QStringLiteral("حفظت الجلسة"));
    EXPECT_TRUE(dialogs.requests()[0].text.startsWith(QStringLiteral("ستستعاد التبويبات (٢) عند")));
    EXPECT_TRUE(dialogs.requests()[0].hasWindow);
    w.saveSession(false);
    EXPECT_EQ(dialogs.requests().size(), 1);
}

TEST_F(MainWindowTest, explicitSaveSaysSoWhenTheSessionCannotBeWritten)
{
    // A user database that opens but takes no writes.
    QTemporaryDir dir;
    const QString userPath = dir.filePath(QStringLiteral("user.db"));
    {
        // Creates the user schema in a plain file first; the environment variable then points the
        // library at a read-only URI for it, so the database opens but every write fails.
        auto user = SQLiteDB::open(userPath, false);
        ASSERT_TRUE(user && user->exec(Library::userSchema()));
    }
    test::ScopedEnv readOnly("QUORVEL_USERDB", Library::readOnlyUri(userPath));
    test::FixtureLib fixture;
    ASSERT_TRUE(fixture.lib);
    ScriptedDialogs dialogs;
    MainWindowController w(fixture.lib);
    QSignalSpy stored(&w, &MainWindowController::sessionStored);
    w.openBook(1, 1);
    // The explicit save fails: one error dialog with a window, no sessionStored signal, and no
    // session key written.
    w.saveSession(true);
    ASSERT_EQ(dialogs.requests().size(), 1);
    EXPECT_EQ(dialogs.requests()[0].title, QStringLiteral("تعذر الحفظ"));
    EXPECT_TRUE(dialogs.requests()[0].hasWindow);
    EXPECT_EQ(stored.count(), 0);
    EXPECT_EQ(fixture.lib->kv(MainWindowController::sessionKey), std::nullopt);
}

TEST_F(MainWindowTest, theWindowTalksToItsTabsThroughTheirInterface)
{
    test::FixtureLib fixture;
    MainWindowController w(fixture.lib);
    auto* first = new FakeTab(1);
    auto* second = new FakeTab(2);
    // Adding a tab activates it and deactivates the one in front, so first records activate then
    // deactivate, and second only activate.
    w.add(first);
    w.add(second);
    EXPECT_EQ(first->calls, (QStringList{"activate", "deactivate"}));
    EXPECT_EQ(second->calls, QStringList{"activate"});
    w.select(1); // already in front: no second activation
    EXPECT_EQ(second->calls, QStringList{"activate"});
    EXPECT_EQ(titles(w), (QStringList{"1", "2"}));
    // Strip entries are (title, symbol) pairs; the second member is FakeTab's symbol().
    EXPECT_EQ(w.tabStrip()->tabs()[1].second, QStringLiteral("sparkles"));

    // The session holds each tab's own entry.
    const auto session = Json::parse(w.sessionJSON().toUtf8());
    ASSERT_TRUE(session);
    // Active is 1, the index of the last tab added.
    EXPECT_EQ((*session)["tabs"][1], (Json::Value{{"k", "fake"}, {"n", 2}}));
    EXPECT_EQ((*session)["active"], 1);

    w.close(1); // refused by the tab
    EXPECT_EQ(w.tabs().size(), 2);
    EXPECT_EQ(w.active(), 1);
    EXPECT_EQ(second->calls.last(), QStringLiteral("close?"));

    // Once allowed, closing the active last tab asks again, then deactivates it and reactivates
    // first, now the only tab at index 0.
    second->mayClose = true;
    w.close(1);
    EXPECT_EQ(titles(w), QStringList{"1"});
    EXPECT_EQ(w.active(), 0);
    EXPECT_EQ(second->calls, (QStringList{"activate", "close?", "close?", "deactivate"}));
    EXPECT_EQ(first->calls, (QStringList{"activate", "deactivate", "activate"}));
}

TEST_F(MainWindowTest, aSavedSessionComesBackAsItWas)
{
    test::FixtureLib fixture;
    MainWindowController w(fixture.lib);
    w.openBook(2, 3);
    search(w, QStringLiteral("\"الصلاة الوسطى\""));
    w.openBook(1, 1);
    // select(1) puts the quoted search in front, so the saved active index is 1.
    w.select(1);
    const QString saved = w.sessionJSON();

    MainWindowController restored(fixture.lib);
    // A fresh controller restores the same titles and active index, and reproduces the JSON
    // exactly; the search tab keeps its quoted phrase whole.
    ASSERT_TRUE(restored.restoreSession(saved));
    EXPECT_EQ(titles(restored), titles(w));
    EXPECT_EQ(restored.active(), 1);
    EXPECT_EQ(restored.sessionJSON(), saved);
    auto* quoted = qobject_cast<SearchTabView*>(restored.tabs()[1]->view());
    ASSERT_NE(quoted, nullptr);
    EXPECT_EQ(quoted->query().andPhrases, QStringList{QStringLiteral("الصلاة الوسطى")});

    // Entries no view takes up are left out, and the active one is followed
    // to its new place.
    const QString mixed = QStringLiteral(
        R"({"active":4,"tabs":[{"k":"ai"},{"k":"book","b":999,"s":1,"y":0.0},{"k":"ai"},)"
        R"({"k":"search","q":"{"},{"k":"book","b":2,"s":3,"y":0.0},{"k":"book","b":1,"s":1,"y":0.0}]})");
    MainWindowController partial(fixture.lib);
    // Three of the six entries survive: the first ai entry, book 2 and book 1. Unknown book 999,
    // the second ai entry and the search whose q is a bare brace are dropped. Active 4 pointed at
    // book 2, which lands at index 1.
    ASSERT_TRUE(partial.restoreSession(mixed));
    // One assistant tab per window: the second entry is not taken up.
    // A tab names the edition of a work the catalogue holds twice.
    EXPECT_EQ(titles(partial), (QStringList{QStringLiteral(u"البحث الذكي"), BookTitles::label(*fixture.lib->catalog(), 2),
                                            fixture.lib->book(1)->title}));
    EXPECT_EQ(partial.active(), 1);
    // A JSON array and non-JSON text both return false and leave the three restored tabs in place.
    EXPECT_FALSE(partial.restoreSession(QStringLiteral("[]")));
    EXPECT_FALSE(partial.restoreSession(QStringLiteral("not a session")));
    EXPECT_EQ(partial.tabs().size(), 3);
}

TEST_F(MainWindowTest, nightReadingTurnsTheWindowDarkAndBack)
{
    test::FixtureLib fixture;
    // A recent entry, so the welcome view shows its reading heading for headingColour to find.
    fixture.lib->setLastViewed(1, 4);
    MainWindowController w(fixture.lib);
    w.resize(1400, 860);
    w.show();
    // Samples the strip's top row at mid-width.
    auto stripTop = [&] { return QColor(w.tabStrip()->grab().toImage().pixel(w.tabStrip()->width() / 2, 0)); };
    // Screenshots go beside the test binary for a person to look at.
    auto saveShot = [&](const char* name) {
        const QString file = QCoreApplication::applicationDirPath() + QLatin1Char('/') + QLatin1String(name);
        EXPECT_TRUE(w.grab().toImage().save(file, "PNG"));
    };

    Settings::setNightReading(true);
    Notifier::postReaderSettingsChanged();
    EXPECT_TRUE(Theme::isDark());
    // Theme turns dark as soon as the notice is posted; the welcome view's repaint is awaited
    // until a corner pixel's lightness falls below 80.
    EXPECT_EVENTUALLY(w.welcome()->grab().toImage().pixelColor(10, 10).lightness() < 80, 5000);
    // The top-bar symbols and the «متابعة القراءة» heading stay readable on
    // near black: soft gold by night, emerald by day.
    auto headingColour = [&] {
        for (QLabel* l : w.welcome()->findChildren<QLabel*>())
            if (l->text() == QStringLiteral("متابعة القراءة"))
                return l->palette().color(QPalette::WindowText);
        ADD_FAILURE() << "no heading";
        return QColor();
    };
    // Opaque pixels of the settings symbol within a small distance of `colour`.
    auto symbolPixels = [&](const QColor& colour) {
        for (QAbstractButton* b : w.findChildren<QAbstractButton*>())
            if (b->toolTip() == QStringLiteral("الإعدادات")) {
                const QImage icon = b->icon().pixmap(b->iconSize()).toImage();
                int count = 0;
                for (int y = 0; y < icon.height(); ++y)
                    for (int x = 0; x < icon.width(); ++x) {
                        const QColor c = icon.pixelColor(x, y);
                        // The summed channel distance must stay under 40; for example, a pixel off
                        // by 10 in each channel scores 30 and counts.
                        if (c.alpha() > 200 && std::abs(c.red() - colour.red()) + std::abs(c.green() - colour.green())
                                                       + std::abs(c.blue() - colour.blue()) < 40)
                            ++count;
                    }
                return count;
            }
        ADD_FAILURE() << "no settings button";
        return -1;
    };
    EXPECT_EQ(headingColour(), Theme::goldSoft());
    // By night the settings symbol has no emerald pixels and some soft-gold ones; by day it has
    // emerald again.
    EXPECT_EQ(symbolPixels(Theme::emerald()), 0);
    EXPECT_GT(symbolPixels(Theme::goldSoft()), 0);
    saveShot("main-window-night.png");

    w.openBook(1, 2);
    w.openBook(2, 1);
    // The red channel of the strip's top pixel must come within 2 of the night value, and after
    // the switch back within 2 of the day value.
    EXPECT_EVENTUALLY(std::abs(stripTop().red() - 0x26) <= 2, 5000) << stripTop().name().toStdString();
    saveShot("main-window-night-tabs.png");

    Settings::setNightReading(false);
    Notifier::postReaderSettingsChanged();
    EXPECT_FALSE(Theme::isDark());
    EXPECT_EVENTUALLY(std::abs(stripTop().red() - 0xED) <= 2, 5000) << stripTop().name().toStdString();
    EXPECT_EQ(headingColour(), Theme::emerald());
    // The readers' contents panes, opened by night, follow the day palette too.
    const auto panes = w.findChildren<QTreeView*>();
    ASSERT_FALSE(panes.isEmpty());
    for (QTreeView* pane : panes) {
        // Each contents pane's base is the light panel colour, and its text follows the
        // application palette.
        EXPECT_EQ(pane->palette().color(QPalette::Base), Theme::panel().light());
        EXPECT_EQ(pane->palette().color(QPalette::Text), QApplication::palette().color(QPalette::Text));
    }
    EXPECT_GT(symbolPixels(Theme::emerald()), 0);
    saveShot("main-window-tabs.png");
}

TEST_F(MainWindowTest, nightReadingDarkensTheResultsTableAndTheAssistantPanelAlreadyOpen)
{
    test::FixtureLib fixture;
    MainWindowController w(fixture.lib);
    w.resize(1400, 860);
    w.show();
    SearchQuery query;
    query.andPhrases = {QStringLiteral("مالك")};
    // runSearch with two given page hits opens a results tab without a real search; openAI then
    // adds the assistant tab, each one last in the list.
    w.runSearch(query, QList<SearchHit>{SearchHit(SearchHit::Kind::page, 1, 1, 1), SearchHit(SearchHit::Kind::page, 2, 1, 2)});
    const int resultsTab = int(w.tabs().size()) - 1;
    auto* results = qobject_cast<SearchTabView*>(w.tabs()[resultsTab]->view());
    ASSERT_NE(results, nullptr);
    w.openAI();
    const int chatTab = int(w.tabs().size()) - 1;
    auto* chat = qobject_cast<AIChatView*>(w.tabs()[chatTab]->view());
    ASSERT_NE(chat, nullptr);

    // What shows behind the rows (below the last one) and behind the transcript's text.
    auto tableGround = [&] {
        w.select(resultsTab);
        EXPECT_EVENTUALLY(results->table()->isVisible(), 5000);
        const QImage shot = results->table()->viewport()->grab().toImage();
        // Mid-width, three pixels above the bottom, lies below the two rows and shows the table's
        // ground.
        return shot.pixelColor(shot.width() / 2, shot.height() - 3);
    };
    auto transcriptGround = [&] {
        w.select(chatTab);
        EXPECT_EVENTUALLY(chat->transcriptView()->isVisible(), 5000);
        return chat->transcriptView()->viewport()->grab().toImage().pixelColor(4, 4);
    };
    // By day both grounds are light (above 200); by night they fall below 60, and they rise above
    // 200 again after switching back.
    EXPECT_GT(tableGround().lightness(), 200);
    EXPECT_GT(transcriptGround().lightness(), 200);

    Settings::setNightReading(true);
    Notifier::postReaderSettingsChanged();
    ASSERT_TRUE(Theme::isDark());
    // The window's bars take the night palette as the application hands it
    // down, after the notice: the pictures wait for it.
    EXPECT_EVENTUALLY(Theme::isDark(w.topBar()->palette()), 5000);
    EXPECT_LT(tableGround().lightness(), 60);
    const QString folder = QCoreApplication::applicationDirPath() + QLatin1Char('/');
    EXPECT_TRUE(w.grab().toImage().save(folder + QStringLiteral("results-night.png"), "PNG"));
    EXPECT_LT(transcriptGround().lightness(), 60);
    EXPECT_TRUE(w.grab().toImage().save(folder + QStringLiteral("assistant-night.png"), "PNG"));

    Settings::setNightReading(false);
    Notifier::postReaderSettingsChanged();
    EXPECT_GT(tableGround().lightness(), 200);
    EXPECT_GT(transcriptGround().lightness(), 200);
}

TEST_F(MainWindowTest, tabWalksTheBarsFromTheRightLeavesTheResultsAndEveryStopShowsItsFocus)
{
    test::FixtureLib fixture;
    MainWindowController w(fixture.lib);
    w.resize(1400, 860);
    w.show();
    w.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&w));
    SearchQuery query;
    query.andPhrases = {QStringLiteral("مالك")};
    w.runSearch(query, QList<SearchHit>{SearchHit(SearchHit::Kind::page, 1, 1, 1), SearchHit(SearchHit::Kind::page, 2, 1, 2)});
    auto* results = qobject_cast<SearchTabView*>(w.tabs().value(0)->view());
    ASSERT_NE(results, nullptr);
    // The results tab embeds a reader for the current hit; its footer is one of the rows the walk
    // checks.
    ReaderView* reader = results->currentReader();
    ASSERT_NE(reader, nullptr);
    // The tab's button laid out in the strip and the split shown, then the
    // reader given its share above the results.
    const auto inWindow = [&](const QWidget* view) {
        // Visible, non-empty, and with its centre inside the window's rect.
        return view->isVisible() && !view->rect().isEmpty() && w.rect().contains(view->mapTo(&w, view->rect().center()));
    };
    // Every tab button and each of its shown child widgets must be placed in the window before
    // focus order can be judged by position.
    const auto stripLaidOut = [&] {
        const QList<TabButton*> tabs = w.tabStrip()->findChildren<TabButton*>();
        return !tabs.isEmpty() && std::all_of(tabs.begin(), tabs.end(), [&](const TabButton* tab) {
            return inWindow(tab) && std::all_of(tab->children().begin(), tab->children().end(), [&](const QObject* part) {
                       const auto* view = qobject_cast<const QWidget*>(part);
                       return !view || view->isHidden() || inWindow(view);
                   });
        });
    };
    ASSERT_EVENTUALLY(stripLaidOut() && reader->isVisible() && results->table()->isVisible(), 5000);
    // placeDivider gives the reader the larger share; the wait confirms that the reader ends up
    // taller than the table.
    results->placeDivider();
    EXPECT_EVENTUALLY(reader->height() > results->table()->height(), 5000);

    // The row a stop sits in: a bar, the table, or none (the page text).
    QWidget* const table = results->table();
    const QList<QWidget*> bars{w.topBar(), w.tabStrip(), reader->footer(), results->bottom()};
    // Maps a stop to the table itself, to the first bar containing it, or to null for anything
    // else, such as the page text.
    auto rowOf = [&](QWidget* widget) -> QWidget* {
        if (widget == table)
            return table;
        for (QWidget* bar : bars)
            if (bar->isAncestorOf(widget))
                return bar;
        return nullptr;
    };
    auto x = [&](QWidget* widget) { return widget->mapTo(&w, QPoint(widget->width() / 2, 0)).x(); };

    // The stops of one round of Tab from the rightmost control of the top bar.
    auto walk = [&] {
        QList<HoverButton*> bar = w.topBar()->findChildren<HoverButton*>();
        std::sort(bar.begin(), bar.end(), [&](QWidget* a, QWidget* b) { return x(a) > x(b); });
        QWidget* first = bar.value(0);
        first->setFocus(Qt::TabFocusReason);
        QList<QWidget*> stops;
        // The cap of 200 presses ends a cycle that never returns; the check after the loop reports
        // it.
        for (int i = 0; i < 200 && QApplication::focusWidget(); ++i) {
            stops << QApplication::focusWidget();
            QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
            if (QApplication::focusWidget() == first)
                break;
        }
        EXPECT_EQ(QApplication::focusWidget(), first) << "Tab never came back round";
        return stops;
    };
    // Each stop looks different with the focus than without it.
    auto checkShown = [&](const QList<QWidget*>& stops, const char* when) {
        for (qsizetype i = 0; i < stops.size(); ++i) {
            QWidget* stop = stops[i];
            stop->setFocus(Qt::TabFocusReason);
            EXPECT_EVENTUALLY(stop->hasFocus(), 5000) << when;
            const QImage focused = stop->grab().toImage();
            stops[(i + 1) % stops.size()]->setFocus(Qt::TabFocusReason);
            EXPECT_EVENTUALLY(stops[(i + 1) % stops.size()]->hasFocus(), 5000) << when;
            EXPECT_NE(focused, stop->grab().toImage())
                << when << ": " << stop->metaObject()->className() << " " << stop->toolTip().toStdString();
        }
    };

    const QList<QWidget*> stops = walk();
    // More than twelve stops, since the top bar alone holds twelve buttons plus the field.
    ASSERT_GT(stops.size(), 12);
    for (QWidget* stop : stops) {
        EXPECT_TRUE(stop->isVisible() && !stop->rect().isEmpty() &&
                    w.rect().contains(stop->mapTo(&w, stop->rect().center())))
            << stop->metaObject()->className();
    }
    // Every top-bar button and the field, the tab and its close button, the
    // reader's toolbar and the table are reached.
    for (HoverButton* button : w.topBar()->findChildren<HoverButton*>())
        EXPECT_TRUE(stops.contains(button)) << button->toolTip().toStdString();
    EXPECT_TRUE(stops.contains(w.searchField()));
    // The strip gives exactly three stops, and the reader's footer at least five.
    EXPECT_EQ(std::count_if(stops.begin(), stops.end(), [&](QWidget* s) { return rowOf(s) == w.tabStrip(); }), 3);
    EXPECT_GE(std::count_if(stops.begin(), stops.end(), [&](QWidget* s) { return rowOf(s) == reader->footer(); }), 5);
    // The table is one stop: Tab leaves it at once.
    EXPECT_EQ(stops.count(table), 1);
    // The top bar, then the tab strip, then the tab; each row read from the right.
    for (qsizetype i = 1; i < stops.size(); ++i) {
        QWidget* row = rowOf(stops[i]);
        QWidget* before = rowOf(stops[i - 1]);
        if (row == w.topBar()) {
            EXPECT_EQ(before, w.topBar()) << "stop " << i << " comes back to the top bar";
        }
        if (row == w.tabStrip()) {
            EXPECT_TRUE(before == w.topBar() || before == w.tabStrip()) << "stop " << i << " reaches the strip late";
        }
        // Within one row other than the table, x must fall: footer stops at x 900 then 850 pass,
        // while 850 then 900 is reported as going right.
        if (row && row == before && row != table) {
            EXPECT_LT(x(stops[i]), x(stops[i - 1])) << "stop " << i << " goes right";
        }
    }
    checkShown(stops, "day");

    Settings::setNightReading(true);
    Notifier::postReaderSettingsChanged();
    // Waits until the application palette equals the night palette, so the grabs show night
    // colours.
    EXPECT_EVENTUALLY(QApplication::palette() == Theme::palette(true), 5000);
    checkShown(walk(), "night");
    Settings::setNightReading(false);
    Notifier::postReaderSettingsChanged();
}

TEST_F(MainWindowTest, tabReachesTheReadersHeaderToolbarAndContentsFromTheRightShowingItsFocus)
{
    test::FixtureLib fixture;
    MainWindowController w(fixture.lib);
    w.resize(1400, 860);
    w.show();
    w.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&w));
    w.openBook(1, 2);
    ReaderView* reader = w.activeReader();
    ASSERT_NE(reader, nullptr);
    ASSERT_EVENTUALLY(reader->isVisible(), 5000);
    // Shows the contents outline if it is hidden, so that it can be among the stops.
    if (reader->outline()->isHidden())
        reader->toggleToc();
    ASSERT_EVENTUALLY(reader->outline()->isVisible(), 5000);

    auto x = [&](QWidget* widget) { return widget->mapTo(&w, QPoint(widget->width() / 2, 0)).x(); };
    QList<HoverButton*> bar = w.topBar()->findChildren<HoverButton*>();
    std::sort(bar.begin(), bar.end(), [&](QWidget* a, QWidget* b) { return x(a) > x(b); });
    QWidget* first = bar.value(0);
    first->setFocus(Qt::TabFocusReason);
    QList<QWidget*> stops;
    // The same walk as the previous case, from the rightmost top-bar button, with a cap of 300
    // presses.
    for (int i = 0; i < 300 && QApplication::focusWidget(); ++i) {
        stops << QApplication::focusWidget();
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
        if (QApplication::focusWidget() == first)
            break;
    }
    EXPECT_EQ(QApplication::focusWidget(), first) << "Tab never came back round";

    // Every button of the header a click reaches, and the contents.
    QList<QWidget*> header;
    // Only header buttons that are visible and enabled count; more than eight are expected.
    for (HoverButton* button : reader->header()->findChildren<HoverButton*>())
        if (button->isVisible() && button->isEnabled())
            header << button;
    ASSERT_GT(header.size(), 8);
    for (QWidget* button : header)
        EXPECT_TRUE(stops.contains(button)) << button->toolTip().toStdString();
    EXPECT_TRUE(stops.contains(reader->outline()));
    // In the reading order: the header's stops from the right, and the
    // contents (the pane on the right) before the page.
    QList<QWidget*> inHeader;
    for (QWidget* stop : stops)
        if (reader->header()->isAncestorOf(stop))
            inHeader << stop;
    // Header stops, in visit order, must have strictly falling x, reading right to left.
    for (qsizetype i = 1; i < inHeader.size(); ++i)
        EXPECT_LT(x(inHeader[i]), x(inHeader[i - 1])) << inHeader[i]->toolTip().toStdString();
    // The outline comes after the first header stop and before the page text.
    EXPECT_LT(stops.indexOf(reader->outline()), stops.indexOf(reader->textView()));
    EXPECT_LT(stops.indexOf(inHeader.value(0)), stops.indexOf(reader->outline()));
    // Each shows that it has the focus.
    for (QWidget* button : header) {
        button->setFocus(Qt::TabFocusReason);
        EXPECT_EVENTUALLY(button->hasFocus(), 5000);
        const QImage focused = button->grab().toImage();
        reader->textView()->setFocus(Qt::TabFocusReason);
        EXPECT_EVENTUALLY(reader->textView()->hasFocus(), 5000);
        EXPECT_NE(focused, button->grab().toImage()) << button->toolTip().toStdString();
    }
    // One header screenshot by day and one by night, with the middle header button focused.
    for (const bool night : {false, true}) {
        Settings::setNightReading(night);
        Notifier::postReaderSettingsChanged();
        EXPECT_EVENTUALLY(QApplication::palette() == Theme::palette(night), 5000);
        header.value(header.size() / 2)->setFocus(Qt::TabFocusReason);
        EXPECT_EVENTUALLY(header.value(header.size() / 2)->hasFocus(), 5000);
        EXPECT_TRUE(reader->header()->grab().save(
            QCoreApplication::applicationDirPath()
            + (night ? QStringLiteral("/reader-toolbar-focus-night.png") : QStringLiteral("/reader-toolbar-focus.png"))));
    }
    // The loop ended on night, so reading is switched back to day and announced.
    Settings::setNightReading(false);
    Notifier::postReaderSettingsChanged();
}

TEST_F(MainWindowTest, everyNumberTheViewsWriteFollowsTheDigitsPreferenceAsItChanges)
{
    constexpr std::int64_t muwatta = 1; // two volumes
    constexpr std::int64_t ibnMajahA = 2;
    constexpr std::int64_t ibnMajahB = 3;
    QTemporaryDir dir;
    test::SampleLib sample(test::sampleLibraryWithShingles(dir.path(), {ibnMajahA, ibnMajahB}));
    REQUIRE_SAMPLE(sample);
    const test::PreferenceGuard digits({Settings::indicDigitsKey});
    MainWindowController w(sample.lib);
    w.resize(1400, 860);
    w.show();
    // Two restored book tabs: edition A at seq 20, in front, and the two-volume work at seq 3.
    ASSERT_TRUE(w.restoreSession(QStringLiteral(R"({"active":0,"tabs":[{"k":"book","b":%1,"s":20,"y":0.0},)"
                                                R"({"k":"book","b":%2,"s":3,"y":0.0}]})")
                                     .arg(ibnMajahA)
                                     .arg(muwatta)));
    ASSERT_EQ(w.tabs().size(), 2);
    // A restored tab is made when first shown.
    w.select(1);
    // Selecting 1 and then 0 builds both readers and leaves tab 0 in front.
    w.select(0);
    ReaderView* majah = w.tabs()[0]->reader();
    ReaderView* volumes = w.tabs()[1]->reader();
    ASSERT_TRUE(majah && volumes);
    // At least two volume entries, so that itemText(1) below has a number to read.
    ASSERT_GE(volumes->volPopup()->count(), 2);

    search(w, QStringLiteral("حدثنا"));
    auto* results = qobject_cast<SearchTabView*>(w.tabs().last()->view());
    ASSERT_NE(results, nullptr);
    // Waits up to a minute for the search to finish before scanning the chapter column.
    ASSERT_TRUE(QTest::qWaitFor([&] { return results->isDone(); }, 60000));
    // A row whose chapter is numbered.
    int numbered = -1;
    // Stops at the first row whose chapter text holds a digit.
    for (int row = 0; row < results->model()->rowCount() && numbered < 0; ++row)
        if (Arabic::hasDigit(results->model()->index(row, ResultsModel::chapterColumn).data().toString()))
            numbered = row;
    ASSERT_GE(numbered, 0);

    w.select(0);
    // A collate smart link from the current page of edition A to edition B opens the collation
    // popover, which is built in the background.
    majah->handleSmartLink(QStringLiteral("quorvel://collate/%1/%2").arg(majah->page()->id).arg(ibnMajahB));
    const auto collation = SmartPopover::current();
    ASSERT_TRUE(collation && collation->textView());
    ASSERT_TRUE(QTest::qWaitFor([&] { return collation->isBuilt(); }, 20000));

    // Each named reading returns one text a view writes; all seven are checked after every switch.
    const struct {
        const char* name;
        std::function<QString()> read;
    } readings[] = {
        {"library pill", [&] { return w.pill()->text(); }},
        {"contents entry", [&] { return majah->outline()->currentIndex().data().toString(); }},
        {"chapter column",
         [&] { return results->model()->index(numbered, ResultsModel::chapterColumn).data().toString(); }},
        {"collation", [&] { return collation->textView()->toPlainText(); }},
        {"restored page field", [&] { return volumes->pageField()->text(); }},
        {"volume pop-up", [&] { return volumes->volPopup()->itemText(1); }},
        {"results count", [&] { return results->countLabel()->text(); }},
    };
    // Written in one family of digits only.
    auto writtenIn = [](const QString& text, bool indic) {
        // True only when the text has digits of the asked family and none of the other:
        // Arabic-Indic twelve passes for indic, "p. 12" passes for Latin, and text with no digits
        // fails both.
        bool latin = false;
        bool arabic = false;
        for (const QChar c : text) {
            latin = latin || (c >= u'0' && c <= u'9');
            arabic = arabic || (c >= QChar(0x0660) && c <= QChar(0x0669));
        }
        return indic ? arabic && !latin : latin && !arabic;
    };
    auto allWrittenIn = [&](bool indic) {
        return std::all_of(std::begin(readings), std::end(readings), [&](const auto& r) { return writtenIn(r.read(), indic); });
    };
    // Matches a middle dot, with optional spaces, before or after a digit of either family.
    static const QRegularExpression dotBesideDigit(QStringLiteral(u"[0-9\u0660-\u0669] *·|· *[0-9\u0660-\u0669]"));
    // Indic, then Latin, then indic again; the setting and notice are posted only when the value
    // changes, so the first pass may find it already set.
    for (const bool indic : {true, false, true}) {
        if (indic != Settings::indicDigits()) {
            Settings::setIndicDigits(indic);
            Notifier::postReaderSettingsChanged();
        }
        // The collation is built again away from the window.
        EXPECT_EVENTUALLY(allWrittenIn(indic), 20000);
        for (const auto& r : readings) {
            EXPECT_TRUE(writtenIn(r.read(), indic))
                << r.name << (indic ? " in Arabic-Indic digits: " : " in Latin digits: ") << r.read().toStdString();
            // A middle dot beside Arabic-Indic digits reads as a zero.
            EXPECT_FALSE(r.read().contains(dotBesideDigit)) << r.name << ": " << r.read().toStdString();
        }
    }

    // The reader and the results after the switches back, for a person to look at.
    collation->close();
    // Photographs tab 0 (a reader) and tab 2 (the results); more than eight colours shows
    // something was drawn.
    for (const auto& [tab, name] : {std::pair{0, "digits-reader.png"}, std::pair{2, "digits-results.png"}}) {
        w.select(tab);
        EXPECT_EVENTUALLY(w.tabs()[tab]->view()->isVisible(), 5000) << name;
        const QImage shot = w.grab().toImage();
        EXPECT_GT(test::colourCount(shot), 8) << name;
        EXPECT_TRUE(shot.save(QCoreApplication::applicationDirPath() + QLatin1Char('/') + QLatin1String(name), "PNG"));
    }
}

// Escape closes each window a reader opens beside the main one, pressed in
// whatever control of it has the focus.
TEST_F(MainWindowTest, escapeClosesTheSettingsSearchAboutAndDownloadsWindows)
{
    ScriptedDialogs dialogs;
    test::FixtureLib fixture;
    ASSERT_TRUE(fixture.lib);
    MainWindowController w(fixture.lib);
    QTemporaryDir noRelease;
    // An empty temporary folder serves as the downloads source.
    DownloadsWindowController::setSource(noRelease.path());
    SettingsWindowController::show(fixture.lib);
    w.showSearchWindow();
    DownloadsWindowController* downloads = DownloadsWindowController::show();
    // The about box comes from Dialogs::messageBox with the about text; the unique_ptr deletes it
    // when the test ends.
    const std::unique_ptr<QMessageBox> about(
        Dialogs::messageBox(QString::fromUtf8(displayName), AboutWindow::text(*fixture.lib, QStringLiteral("1.0"))));
    about->show();
    const QList<QWidget*> windows{SettingsWindowController::shared(), w.searchWindow(), downloads, about.get()};
    // For each window: wait until it is exposed and active, press Escape on its focus widget or on
    // the window itself, and expect it hidden within 5 s.
    for (QWidget* window : windows) {
        SCOPED_TRACE(window->windowTitle().toStdString());
        ASSERT_TRUE(QTest::qWaitForWindowExposed(window));
        window->activateWindow();
        ASSERT_TRUE(QTest::qWaitForWindowActive(window));
        QWidget* target = window->focusWidget() ? window->focusWidget() : window;
        QTest::keyClick(target, Qt::Key_Escape);
        ASSERT_EVENTUALLY(!window->isVisible(), 5000) << target->metaObject()->className();
    }
}
