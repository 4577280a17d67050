#pragma once
// A table over rows held in memory: the contents, attachment, recipient and
// store tables of the stores in this folder.
#include "platform/mapi/MapiObjects.h"

namespace kestrune::mapi {

class MemoryTable final : public IMAPITable {
public:
    // rows hold every property of their row; columns are the ones a reader
    // gets until it sets others (empty: every property of each row).
    MemoryTable(SRowSet rows, SPropTagArray columns);

    HRESULT SetColumns(const SPropTagArray& columns, ULONG flags) override;
    HRESULT SortTable(ULONG tag, ULONG order, ULONG flags) override;
    HRESULT QueryRows(LONG count, ULONG flags, SRowSet& rows) override;
    HRESULT GetRowCount(ULONG flags, ULONG& count) override;
    HRESULT SeekToBeginning() override;

private:
    SRow Project(const SRow& row) const;

    SRowSet rows_;
    SPropTagArray columns_;
    std::size_t position_ = 0;
};

} // namespace kestrune::mapi
