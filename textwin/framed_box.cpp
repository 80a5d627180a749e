// DrawFramedBox: saving the screen under a box, its frame around a blank
// interior (DrawBoxFrame), the opening animation (ExplodeBox) and the shadow
// (DrawBoxShadow), all over one static working record.
#include "textwin/framed_box.h"

#include "platform/console.h"
#include "textwin/cell_rects.h"
#include "textwin/screen.h"

namespace {

// Edges of a box, 0-based: columns left..right, rows top..bottom. Wider than
// a byte so that edges worked out from any 16-bit argument do not wrap.
struct BoxEdges {
    int32_t left;
    int32_t top;
    int32_t right;
    int32_t bottom;
};

// The working state of one DrawFramedBox call, filled afresh by every call;
// nothing carries over, and the operation is not re-entrant.
struct FramedBoxState {
    BoxEdges current;
    BoxEdges target;
    int32_t topLeftCell;
    int32_t topRightCell;
    int32_t bottomLeftCell;
    int32_t bottomRightCell;
    uint8_t frameAttr;
    uint8_t fillAttr;
    uint8_t style[6];   // top-left, top-right, bottom-left, bottom-right, vertical, horizontal
    uint16_t pauseCount;
};

FramedBoxState box;

enum StyleCharacter { topLeft, topRight, bottomLeft, bottomRight, vertical, horizontal };

void PutFrameCell(int32_t row, int32_t column, int16_t columns, uint8_t character) {
    PutCell(row * columns + column, character, box.frameAttr);
}

// Frame and blank interior of the current box.
void DrawBoxFrame() {
    const int16_t columns = QueryDisplay().columns;
    const BoxEdges b = box.current;
    box.bottomRightCell = b.bottom * columns + b.right;
    box.bottomLeftCell = b.bottom * columns + b.left;
    box.topRightCell = b.top * columns + b.right;
    box.topLeftCell = b.top * columns + b.left;
    PutCell(box.bottomRightCell, box.style[bottomRight], box.frameAttr);
    PutCell(box.bottomLeftCell, box.style[bottomLeft], box.frameAttr);
    PutCell(box.topRightCell, box.style[topRight], box.frameAttr);
    PutCell(box.topLeftCell, box.style[topLeft], box.frameAttr);
    for (int32_t c = b.left + 1; c < b.right; ++c) PutFrameCell(b.top, c, columns, box.style[horizontal]);
    for (int32_t c = b.left + 1; c < b.right; ++c) PutFrameCell(b.bottom, c, columns, box.style[horizontal]);
    for (int32_t r = b.top + 1; r < b.bottom; ++r) PutFrameCell(r, b.left, columns, box.style[vertical]);
    for (int32_t r = b.top + 1; r < b.bottom; ++r) PutFrameCell(r, b.right, columns, box.style[vertical]);
    FillCellRect(b.top + 2, b.left + 2, b.bottom - b.top - 1, b.right - b.left - 1, ' ', box.fillAttr);
}

// Arrival marks of the animation's edges, in the order of their turns.
enum Edge { leftEdge, rightEdge, topEdge, bottomEdge };

struct Arrivals {
    bool arrived[4];
    int count;
};

// An edge has arrived; true when all four had already arrived, which ends the
// animation.
bool Arrive(Arrivals& arrivals, Edge edge) {
    if (arrivals.count == 4) return true;
    if (!arrivals.arrived[edge]) {
        arrivals.arrived[edge] = true;
        ++arrivals.count;
    }
    return false;
}

// Moves a side edge up to three columns towards its target, testing after the
// first and the second move. True when the animation ends.
bool SideEdgeTurn(Arrivals& arrivals, Edge edge, int32_t& position, int32_t target, int32_t step) {
    for (int move = 0; move < 3; ++move) {
        if (position == target) return Arrive(arrivals, edge);
        position += step;
    }
    return false;
}

bool RowEdgeTurn(Arrivals& arrivals, Edge edge, int32_t& position, int32_t target, int32_t step) {
    if (position == target) return Arrive(arrivals, edge);
    position += step;
    return false;
}

// Grows the box from 3 x 3 at the centre of the target to the target, one
// complete box a step, pausing before each step.
void ExplodeBox() {
    const BoxEdges t = box.target;
    if (t.right - t.left >= 2 && t.bottom - t.top >= 2) {
        const int32_t centreColumn = t.right - (t.right - t.left) / 2;
        const int32_t centreRow = t.bottom - (t.bottom - t.top) / 2;
        box.current = BoxEdges{centreColumn - 1, centreRow - 1, centreColumn + 1, centreRow + 1};
    } else {
        // A target narrower or lower than the 3 x 3 start box: starting from
        // the target keeps every edge from moving away from it for ever.
        box.current = t;
    }
    Arrivals arrivals{};
    for (;;) {
        PauseScreen(box.pauseCount);
        if (SideEdgeTurn(arrivals, leftEdge, box.current.left, t.left, -1)) break;
        if (SideEdgeTurn(arrivals, rightEdge, box.current.right, t.right, +1)) break;
        if (RowEdgeTurn(arrivals, topEdge, box.current.top, t.top, -1)) break;
        if (RowEdgeTurn(arrivals, bottomEdge, box.current.bottom, t.bottom, +1)) break;
        DrawBoxFrame();
    }
    DrawBoxFrame();
}

// The shadow of the target box: its rectangle one row down and two columns
// to the side, minus the box itself.
void DrawBoxShadow(uint8_t shadowAttr, int16_t shadowCode) {
    static constexpr uint8_t shadeCharacters[11] = {0,    0,    0,    0xDB, 0xDB, 0xB0,
                                                    0xB0, 0xB1, 0xB1, 0xB2, 0xB2};
    if (shadowCode < 1 || shadowCode > 10) return;
    const int32_t left = box.target.left + 1;
    const int32_t top = box.target.top + 1;
    const int32_t right = box.target.right + 1;
    const int32_t bottom = box.target.bottom + 1;
    const int32_t width = right - left + 1;
    int32_t sideRow, sideColumn, sideHeight, bottomColumn;
    if (shadowCode % 2 == 1) {   // lower left
        sideRow = top + 1;
        sideColumn = left - 2;
        sideHeight = bottom - top + 1;
        bottomColumn = left - 2;
    } else {                     // lower right
        sideRow = top + 1;
        sideColumn = right + 1;
        sideHeight = bottom - top;
        bottomColumn = left + 2;
    }
    if (shadowCode <= 2) {
        PaintCellRect(sideRow, sideColumn, sideHeight, 2, shadowAttr);
        PaintCellRect(bottom + 1, bottomColumn, 1, width, shadowAttr);
    } else {
        FillCellRect(sideRow, sideColumn, sideHeight, 2, shadeCharacters[shadowCode], shadowAttr);
        FillCellRect(bottom + 1, bottomColumn, 1, width, shadeCharacters[shadowCode], shadowAttr);
    }
}

}  // namespace

void DrawFramedBox(uint16_t pauseCount, const std::string& style, int16_t left, int16_t top,
                   int16_t leftPlusWidth, int16_t topPlusHeight, int16_t fillAttr,
                   int16_t frameAttr, int16_t explode, int16_t shadowAttr, int16_t shadowCode,
                   std::string& saveBuffer) {
    // A style shorter than six characters is completed with spaces.
    for (size_t i = 0; i < 6; ++i) {
        box.style[i] = i < style.size() ? static_cast<uint8_t>(style[i]) : uint8_t{' '};
    }
    box.target = BoxEdges{left - 1, top - 1, leftPlusWidth - 2, topPlusHeight - 2};
    box.frameAttr = static_cast<uint8_t>(frameAttr);
    box.fillAttr = static_cast<uint8_t>(fillAttr);
    if (!saveBuffer.empty()) {
        const SaveArea area = BoxSaveArea(top, left, topPlusHeight - top, leftPlusWidth - left,
                                          shadowCode);
        SaveCellRect(area.row, area.column, area.height, area.width, saveBuffer);
    }
    if (explode == 1) {
        box.pauseCount = pauseCount;
        ExplodeBox();
    } else {
        box.current = box.target;
        DrawBoxFrame();
    }
    DrawBoxShadow(static_cast<uint8_t>(shadowAttr), shadowCode);
}
