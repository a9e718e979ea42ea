/*
 * Shows the selected search result in a reader pane beside the table, and moves or opens results
 * from there. showSelected resolves the selected hit to a book and position, builds the reader on
 * first use through makeReader and reuses it afterwards. The reader's callbacks reach back to the
 * tab through guarded pointers, so a closed tab turns them into no-ops. moveResult steps the
 * selection and beeps at either end, and openInBookTab passes a row's book and position to
 * onOpenBook.
 */
#include "ui/search/SearchTabView.h"

#include "core/Library.h"
#include "ui/kit/Beep.h"
#include "ui/kit/Widgets.h"
#include "ui/reader/ReaderView.h"
#include "ui/search/ResultsModel.h"

#include <QItemSelectionModel>
#include <QLabel>
#include <QPointer>
#include <QSplitter>
#include <QTableView>

// The selected result, and the reader beside the results that shows it.

namespace quorvel {

ReaderView* SearchTabView::currentReader() const
{
    return reader_.data();
}

int SearchTabView::resultCount() const
{
    return int(model_->shown().size());
}

int SearchTabView::selectedRow() const
{
    const QModelIndexList rows = table_->selectionModel()->selectedRows();
    // With single selection the first selected row is the only one; -1 means nothing is selected.
    return rows.isEmpty() ? -1 : rows.first().row();
}

void SearchTabView::selectRow(int row, bool scroll)
{
    const QModelIndex index = model_->index(row, 0);
    // Setting the index this way fires selectionChanged, which build connects to showSelected, so
    // selecting a row also shows it in the reader.
    table_->selectionModel()->setCurrentIndex(
        index, QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
    if (scroll)
        table_->scrollTo(index);
}

void SearchTabView::showSelected()
{
    // onSelection runs before the checks, so it hears of every selection change, even one that
    // leaves nothing to show.
    if (onSelection)
        onSelection();
    const int row = selectedRow();
    if (row < 0 || row >= model_->shown().size())
        return;
    const SearchHit& hit = model_->hitAt(row);
    const std::optional<Book> book = lib_->book(hit.bookId);
    if (!book)
        return;
    std::int64_t seq = hit.seq;
    // A page hit with seq 0 takes its position from the page record; if that page is gone, seq
    // stays 0.
    if (hit.kind == SearchHit::Kind::page && seq == 0) {
        const std::optional<Page> page = lib_->page(hit.pageId);
        seq = page ? page->seq : 0;
    }
    // The first result shown builds the reader, which takes the book and position in its
    // constructor, so open is not called again.
    if (!reader_) {
        makeReader(*book, seq);
        return;
    }
    reader_->setHighlight(terms_);
    reader_->open(*book, seq);
}

void SearchTabView::makeReader(const Book& book, std::int64_t seq)
{
    auto* reader = new ReaderView(lib_, book, seq, nullptr, ReaderView::Reading::preview);
    reader->setShowsResultsToggle(true);
    QPointer<SearchTabView> self(this);
    QPointer<ReaderView> weakReader(reader);
    const std::int64_t firstBook = book.id;
    reader->onToggleResults = [self] {
        if (!self)
            return;
        self->bottom_->setHidden(!self->bottom_->isHidden());
        self->split_->refresh();
    };
    reader->onHitOverflow = [self](int step) {
        if (self)
            self->moveResult(step);
    };
    reader->onOpenBook = [self](std::int64_t bookId, std::optional<std::int64_t> page) {
        if (self && self->onOpenBook)
            self->onOpenBook(bookId, page);
    };
    reader->onRunSearch = [self](const SearchQuery& q) {
        if (self && self->onRunSearch)
            self->onRunSearch(q);
    };
    // Searches the book the reader now shows, or the book it was first built with if the reader is
    // gone.
    reader->onSearchInBook = [self, weakReader, firstBook](const QString& text) {
        if (!self || !self->onRunSearch)
            return;
        SearchQuery q;
        q.andPhrases = {text};
        q.scope = QList<std::int64_t>{weakReader ? weakReader->book().id : firstBook};
        self->onRunSearch(q);
    };
    // The hint leaves the pane with the first reader; hint_ is nulled so finish no longer writes
    // to it.
    unpinAll(readerHost_, this);
    if (hint_) {
        hint_->deleteLater();
        hint_ = nullptr;
    }
    pin(readerHost_, reader);
    reader->setHighlight(terms_);
    reader_ = reader;
}

void SearchTabView::moveResult(int delta)
{
    // From row 4 with delta 1 the target is 5; with nothing selected (-1) and delta 1 it is row 0.
    const int target = selectedRow() + delta;
    if (target >= 0 && target < model_->shown().size()) {
        selectRow(target, true);
        return;
    }
    Beep::play();
}

void SearchTabView::openInBookTab(int row)
{
    if (row < 0)
        row = selectedRow();
    if (row < 0 || row >= model_->shown().size())
        return;
    const SearchHit& hit = model_->hitAt(row);
    std::int64_t seq = hit.seq;
    if (hit.kind == SearchHit::Kind::page)
        if (const std::optional<Page> page = lib_->page(hit.pageId))
            seq = page->seq;
    if (onOpenBook)
        onOpenBook(hit.bookId, seq);
}

} // namespace quorvel
