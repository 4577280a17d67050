#pragma once
// The icons of kestrunefoldericon's overlays, drawn in code: each is
// transparent but for its mark in the top-right corner, in 256 colours, at
// the sizes the file manager asks for. The build draws them into the
// library's icon resources (tools/DrawOverlayIcons.cpp).
#include <QImage>

namespace kestrune {

namespace icons {
constexpr int IDI_OVERLAY_EXCLUDED = 201; // a red cross: kept out of synchronisation
constexpr int IDI_OVERLAY_TO_PHONE = 202; // a green triangle pointing right
constexpr int IDI_OVERLAY_TO_PC = 204;    // a red triangle pointing left
constexpr int IDI_OVERLAY_BOTH = 205;     // two red triangles pointing at each other
} // namespace icons

// The overlay icons in resource order (an overlay's icon index counts them).
constexpr int kOverlayIconIds[] = {icons::IDI_OVERLAY_EXCLUDED, icons::IDI_OVERLAY_TO_PHONE,
                                   icons::IDI_OVERLAY_TO_PC, icons::IDI_OVERLAY_BOTH};
// The sizes of every overlay icon, in pixels.
constexpr int kOverlayIconSizes[] = {16, 24, 32, 48, 64};

// The icon iconId at size x size pixels as a palette image of at most 256
// colours (transparent pixels included); a null image for a number that
// names no overlay icon.
QImage DrawOverlayIcon(int iconId, int size);

// The sizes of the overlays' emblems, in pixels.
constexpr int kOverlayEmblemSizes[] = {16, 24, 32};

// The mark of an overlay icon alone, as an emblem a file manager draws
// beside an item: the top-right quarter of the icon drawn at twice the size.
// A null image for a number that names no overlay icon.
QImage DrawOverlayEmblem(int iconId, int size);

} // namespace kestrune
