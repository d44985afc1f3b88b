// The plan of a second-generation recording's samples.
#include "recording/raw_v2/data_app_v2_plan.h"

#include <algorithm>

namespace wmtk::v2plan {

namespace {

// Appends positions first to last to the stretches in time order: the last stretch runs on when
// only positions left out (`out`) lie between.
void append(std::vector<Stretch>& order, const std::vector<bool>& out, std::size_t first, std::size_t last) {
    if (!order.empty() && order.back().last < first) {
        std::size_t k = order.back().last + 1;
        while (k < first && out[k]) ++k;
        if (k == first) {
            order.back().last = last;
            return;
        }
    }
    order.push_back({first, last});
}

}  // namespace

std::vector<Stretch> plan_order(std::size_t positions, const std::vector<v2times::Placed>& placed) {
    // Positions in a piece (placed or not), and in one left out.
    std::vector<bool> in_piece(positions, false);
    std::vector<bool> out(positions, false);
    std::vector<const v2times::Placed*> by_place;
    for (const v2times::Placed& p : placed) {
        for (std::size_t k = p.piece.first; k <= p.piece.last && k < positions; ++k) {
            in_piece[k] = true;
            out[k] = !p.placed;
        }
        if (p.placed) by_place.push_back(&p);
    }
    std::stable_sort(by_place.begin(), by_place.end(), [](const v2times::Placed* a, const v2times::Placed* b) {
        if (a->at_start != b->at_start) return a->at_start;
        return a->at_start || a->after == b->after ? a->rank < b->rank : a->after < b->after;
    });
    std::vector<Stretch> order;
    auto next = by_place.begin();
    const auto put = [&](bool at_start, std::size_t after) {
        for (; next != by_place.end() && (*next)->at_start == at_start && (at_start || (*next)->after == after);
             ++next) {
            append(order, out, (*next)->piece.first, (*next)->piece.last);
        }
    };
    put(true, 0);
    for (std::size_t k = 0; k < positions; ++k) {
        if (in_piece[k]) continue;
        append(order, out, k, k);
        put(false, k);
    }
    return order;
}

Plan make_plan(const v2times::Clocks& c) {
    Plan plan;
    if (c.interval == 0) {
        if (c.size() > 0) plan.order.push_back({0, c.size() - 1});
        return plan;
    }
    plan.pieces = v2times::place_pieces(c, v2times::pieces_out_of_place(c));
    plan.order = plan_order(c.size(), plan.pieces);
    return plan;
}

}  // namespace wmtk::v2plan
