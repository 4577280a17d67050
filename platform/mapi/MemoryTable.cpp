/*
 * Serves a fixed set of rows as a MAPI table with a read cursor. SortTable reorders rows_ in place
 * and rewinds, QueryRows hands out rows from position_ onward projected onto the current columns,
 * and SeekToBeginning rewinds; SetColumns affects only later QueryRows calls.
 */
#include "platform/mapi/MemoryTable.h"

#include <algorithm>

namespace kestrune::mapi {

namespace {

// Orders two values of one column; a missing value comes before any other.
bool Less(const SPropValue* a, const SPropValue* b) {
    // Two missing values are not less than each other, so under the stable sort such rows keep
    // their order.
    if (!a || !b)
        return !a && b;
    // a's type picks which field is compared.
    switch (a->Type()) {
    case PT_STRING8:
    case PT_UNICODE:
        return a->text < b->text;
    case PT_BINARY:
        return a->bin < b->bin;
    default:
        return a->num < b->num;
    }
}

} // namespace

MemoryTable::MemoryTable(SRowSet rows, SPropTagArray columns)
    : rows_(std::move(rows)), columns_(std::move(columns)) {}

HRESULT MemoryTable::SetColumns(const SPropTagArray& columns, ULONG /*flags*/) {
    columns_ = columns;
    return S_OK;
}

HRESULT MemoryTable::SortTable(ULONG tag, ULONG order, ULONG /*flags*/) {
    if (order != TABLE_SORT_ASCEND && order != TABLE_SORT_DESCEND)
        return MAPI_E_INVALID_PARAMETER;
    // Rows with equal keys keep their earlier order.
    std::stable_sort(rows_.begin(), rows_.end(), [&](const SRow& x, const SRow& y) {
        const SPropValue* a = FindProp(x, tag);
        const SPropValue* b = FindProp(y, tag);
        return order == TABLE_SORT_ASCEND ? Less(a, b) : Less(b, a);
    });
    position_ = 0;
    return S_OK;
}

SRow MemoryTable::Project(const SRow& row) const {
    if (columns_.empty())
        return row;
    SRow out;
    out.reserve(columns_.size());
    for (ULONG tag : columns_) {
        const SPropValue* v = FindProp(row, tag);
        // A PT_STRING8 column with no match falls back to the PT_UNICODE form of the tag,
        // relabelled to the requested tag.
        if (!v && PROP_TYPE(tag) == PT_STRING8)
            v = FindProp(row, CHANGE_PROP_TYPE(tag, PT_UNICODE));
        if (v) {
            out.push_back(*v);
            out.back().ulPropTag = tag;
        } else {
            // An error slot keeps each output row aligned with columns_.
            out.push_back(MakeError(tag));
        }
    }
    return out;
}

HRESULT MemoryTable::QueryRows(LONG count, ULONG /*flags*/, SRowSet& rows) {
    rows.clear();
    if (count <= 0)
        return MAPI_E_INVALID_PARAMETER;
    // Near the end fewer rows than count come back; an empty result with S_OK means the cursor is
    // past the last row.
    while (rows.size() < static_cast<std::size_t>(count) && position_ < rows_.size())
        rows.push_back(Project(rows_[position_++]));
    return S_OK;
}

HRESULT MemoryTable::GetRowCount(ULONG /*flags*/, ULONG& count) {
    count = static_cast<ULONG>(rows_.size());
    return S_OK;
}

HRESULT MemoryTable::SeekToBeginning() {
    position_ = 0;
    return S_OK;
}

} // namespace kestrune::mapi
