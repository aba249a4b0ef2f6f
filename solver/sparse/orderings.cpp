// The published graph orderings and symbolic factorisation, written once over
// the index base of the graph arrays, as A. George and J. W. H. Liu describe
// them in "Computer Solution of Large Sparse Positive Definite Systems"
// (Prentice-Hall, 1981) - nested dissection (George 1973), one-way dissection
// (George 1980), quotient minimum degree (George and Liu 1980), the
// pseudo-peripheral root (Gibbs, Poole and Stockmeyer 1976; George and Liu
// 1979) and the compressed-subscript symbolic factor (Sherman 1975); the full
// references are in ARCHITECTURE.md. Level routines mark rows by bit 31 of
// their row start; in the minimum degree quotient graph a negative entry links
// to another row and a fixed value ends a list (0x7FFFFFFF / 0 by base).
#include "solver/sparse/orderings.h"

#include <algorithm>
#include <cmath>
#include <vector>

namespace sparse {

namespace {

// Bit 31 is free in a row start because the offsets are non-negative 32-bit numbers, so a row can
// be flagged without a second array, and masking with kUnmark gives the start back. The zero-based
// list links below put the same bit on node numbers instead.
constexpr std::int32_t kMark = std::int32_t(0x80000000u);
constexpr std::int32_t kUnmark = 0x7FFFFFFF;

// Graph access over the index base; row ends are read with the mark masked off.
template <int Base>
struct Rows {
    // Both pointers are borrowed from the graph, so a Rows must not outlive its arrays or a
    // reallocation of them.
    const std::int32_t* rs;
    const std::int32_t* adj;
    // begin and end give a zero-based, half-open range in either base: one-based starts 4 and 7
    // become positions 3 to 5. Both are masked because the start of a marked row is also the end
    // of the row before it.
    std::int32_t begin(std::int32_t v) const { return (rs[v] & kUnmark) - Base; }
    std::int32_t end(std::int32_t v) const { return (rs[v + 1] & kUnmark) - Base; }
    // The entry is taken as a plain node number; lists holding links or end markers must be read
    // through ListCode.
    std::int32_t node(std::int32_t k) const { return adj[k] - Base; }
};

// Quotient-graph list encoding: a plain entry is node + Base; a link and the end
// marker follow the base's convention.
template <int Base>
struct ListCode {
    // Zero is a real node in the zero-based arrays, so the end marker there is the largest
    // positive value; one-based, 0 names no node. Neither value is negative, so an end marker
    // cannot pass for a link.
    static constexpr std::int32_t kEnd = Base == 0 ? 0x7FFFFFFF : 0;
    static bool is_link(std::int32_t e) { return e < 0; }
    // Undoes link() and yields a zero-based node. Node 5 is stored as 0x80000005 zero-based and as
    // -6 one-based. The extra 1 in the one-based form makes node 0 a link of -1, which stays
    // distinct from the end marker 0.
    static std::int32_t target(std::int32_t e) { return Base == 0 ? (e & kUnmark) : -e - 1; }
    static std::int32_t link(std::int32_t v) { return Base == 0 ? (v | kMark) : -(v + 1); }
    static std::int32_t plain(std::int32_t v) { return v + Base; }
};

// Sets or clears the flag on the rows of the nodes ls[lo, hi). Callers pair the two over the same
// range, because a flag left behind would pull wrong nodes into a later separator and corrupt the
// starts for code that reads them unmasked, such as symbolic_factor.
template <int Base>
void mark_rows(AdjacencyGraph& g, const std::int32_t* ls, std::int32_t lo, std::int32_t hi, bool on) {
    for (std::int32_t i = lo; i < hi; ++i) {
        std::int32_t& r = g.row_start[ls[i]];
        r = on ? (r | kMark) : (r & kUnmark);
    }
}

// Appends every node of level [lo, hi) that has a marked neighbour to sep and masks it off.
template <int Base>
void take_marked_neighbours(AdjacencyGraph& g, std::int32_t* mask, const std::int32_t* ls, std::int32_t lo,
                            std::int32_t hi, std::int32_t& nsep, std::int32_t* sep) {
    Rows<Base> rows{g.row_start.data(), g.col_index.data()};
    // nsep is continued and not reset, so several levels can be gathered into one separator; the
    // caller sets it to zero first.
    for (std::int32_t i = lo; i < hi; ++i) {
        std::int32_t node = ls[i];
        for (std::int32_t k = rows.begin(node); k < rows.end(node); ++k) {
            if (g.row_start[rows.node(k)] & kMark) {
                // One marked neighbour is enough, and the break keeps the node from entering sep
                // twice. With its mask at 0, later level searches stop at this node, which is what
                // splits the component.
                sep[nsep++] = node;
                mask[node] = 0;
                break;
            }
        }
    }
}

}  // namespace

// Both dissections write separators before the parts they split off. Reversing the list numbers
// the parts first and the separators after them, as elimination needs to keep fill inside the
// parts.
void order_reverse(std::int32_t* array, std::int32_t count) { std::reverse(array, array + count); }

// Breadth-first search from root over nodes with a nonzero mask, with ls as the queue. Level i
// ends up in ls[xls[i], xls[i + 1]), so xls needs nlvl + 1 entries and xls[nlvl] is the component
// size. For the path 0-1-2 rooted at 0, ls is 0 1 2, xls is 0 1 2 3 and nlvl is 3.
template <int Base>
void order_rooted_levels(std::int32_t root, AdjacencyGraph& g, std::int32_t* mask, std::int32_t& nlvl,
                         std::int32_t* xls, std::int32_t* ls) {
    Rows<Base> rows{g.row_start.data(), g.col_index.data()};
    mask[root] = 0;
    ls[0] = root;
    nlvl = 0;
    std::int32_t lvlend = 0;
    std::int32_t ccsize = 1;
    do {
        std::int32_t lbegin = lvlend;
        lvlend = ccsize;
        xls[nlvl++] = lbegin;
        for (std::int32_t i = lbegin; i < lvlend; ++i) {
            std::int32_t node = ls[i];
            for (std::int32_t k = rows.begin(node); k < rows.end(node); ++k) {
                std::int32_t nbr = rows.node(k);
                if (mask[nbr] == 0) continue;
                ls[ccsize++] = nbr;
                // Clearing the mask at the moment of queueing keeps a node with several neighbours
                // in the current level from being queued again.
                mask[nbr] = 0;
            }
        }
    } while (ccsize - lvlend > 0);
    xls[nlvl] = lvlend;
    // The mask served as the visited flag; setting it back to 1 leaves the component available to
    // the next search. Nodes masked off before the call were not reached and stay at 0.
    for (std::int32_t i = 0; i < ccsize; ++i) mask[ls[i]] = 1;
}

// Looks for a root with a long, narrow level structure: it restarts from a node of least degree in
// the last level for as long as that adds levels. On return root, nlvl, xls and ls describe the
// last structure built. The adjacency must be symmetric for the level argument below to hold.
template <int Base>
void order_find_pseudo_peripheral(std::int32_t& root, AdjacencyGraph& g, std::int32_t* mask, std::int32_t& nlvl,
                                  std::int32_t* xls, std::int32_t* ls) {
    Rows<Base> rows{g.row_start.data(), g.col_index.data()};
    order_rooted_levels<Base>(root, g, mask, nlvl, xls, ls);
    std::int32_t ccsize = xls[nlvl];
    // One level means an isolated root, and as many levels as nodes means a path started at its
    // end; neither can get more levels.
    if (nlvl == 1 || nlvl == ccsize) return;
    for (;;) {
        std::int32_t jstrt = xls[nlvl - 1];
        std::int32_t mindeg = ccsize;
        root = ls[jstrt];
        if (ccsize - 1 != jstrt) {
            for (std::int32_t j = jstrt; j < ccsize; ++j) {
                std::int32_t node = ls[j];
                std::int32_t ndeg = 0;
                for (std::int32_t k = rows.begin(node); k < rows.end(node); ++k) {
                    // Masked-off neighbours are left out, so the degree is the one inside the
                    // remaining component and not that of the full graph.
                    if (mask[rows.node(k)] > 0) ++ndeg;
                }
                if (ndeg >= mindeg) continue;
                root = node;
                mindeg = ndeg;
            }
        }
        std::int32_t nunlvl = 0;
        order_rooted_levels<Base>(root, g, mask, nunlvl, xls, ls);
        // The new root is nlvl - 1 steps from the old one, so its structure has at least nlvl
        // levels. Stopping here therefore means an equal count, and nlvl still fits the xls and ls
        // just rewritten.
        if (nunlvl <= nlvl) return;
        nlvl = nunlvl;
        if (nlvl >= ccsize) return;
    }
}

// Takes as separator those nodes of the middle level that touch the next level, and masks them
// off. root comes back as the pseudo-peripheral node used. The set is not empty, since each node
// of the next level was reached from the middle one; order_nested_dissection relies on that to
// make progress.
template <int Base>
void order_find_separator(std::int32_t& root, AdjacencyGraph& g, std::int32_t* mask, std::int32_t& nsep,
                          std::int32_t* sep, std::int32_t* xls, std::int32_t* ls) {
    std::int32_t nlvl = 0;
    order_find_pseudo_peripheral<Base>(root, g, mask, nlvl, xls, ls);
    nsep = 0;
    // With one or two levels there is no level on both sides of a middle one, so the whole
    // component is taken and masked off.
    if (nlvl < 3) {
        nsep = xls[nlvl];
        for (std::int32_t i = 0; i < nsep; ++i) {
            sep[i] = ls[i];
            mask[ls[i]] = 0;
        }
        return;
    }
    // Three levels or more keep midlvl + 2 within xls: nlvl = 3 gives middle level 1 and reads up
    // to xls[3]. On a path of five nodes rooted at an end, midlvl is 2 and the separator is the
    // centre node.
    std::int32_t midlvl = nlvl / 2;
    std::int32_t midbeg = xls[midlvl];
    std::int32_t mp1beg = xls[midlvl + 1];
    std::int32_t mp1end = xls[midlvl + 2];
    mark_rows<Base>(g, ls, mp1beg, mp1end, true);
    take_marked_neighbours<Base>(g, mask, ls, midbeg, mp1beg, nsep, sep);
    mark_rows<Base>(g, ls, mp1beg, mp1end, false);
}

// Splits the graph again and again, writing each separator behind the previous one in order, then
// reverses the list. For the path 0-1-2-3-4 the separators found are 2, then 0 1, then 3 4, and
// the reversed order is 4 3 1 0 2, so node 2 is eliminated last. order, mask and ls need n
// entries, xls n + 1. The row starts are left as they were found.
template <int Base>
void order_nested_dissection(std::int32_t n, AdjacencyGraph& g, std::int32_t* mask, std::int32_t* order,
                             std::int32_t* xls, std::int32_t* ls) {
    std::fill(mask, mask + n, 1);
    std::int32_t num = 0;
    for (std::int32_t i = 0; i < n && num < n; ++i) {
        // The component around i is cut until i itself has landed in a separator. Parts cut away
        // from i are picked up later, when the outer loop comes to one of their nodes.
        while (mask[i] != 0) {
            std::int32_t root = i;
            std::int32_t nsep = 0;
            order_find_separator<Base>(root, g, mask, nsep, order + num, xls, ls);
            num += nsep;
            if (num >= n) break;
        }
    }
    order_reverse(order, n);
}

// Cuts the component of root with several parallel separators about delta levels apart, found
// together in one level structure. nlvl, xls and ls are handed back because the caller walks the
// component through them to find the parts left between the separators.
template <int Base>
void order_find_one_way_dissector(std::int32_t root, AdjacencyGraph& g, std::int32_t* mask, double spacing,
                                  std::int32_t& nsep, std::int32_t* sep, std::int32_t& nlvl, std::int32_t* xls,
                                  std::int32_t* ls) {
    order_find_pseudo_peripheral<Base>(root, g, mask, nlvl, xls, ls);
    std::int32_t size = xls[nlvl];
    double delta = spacing;
    // Without a given spacing it is derived from the average level width size / nlvl. For 100
    // nodes in 20 levels: 1 + sqrt((15 + 13) / 2), about 4.74. The factor 3.0 also keeps the
    // division in floating point.
    if (delta <= 0.0) delta = 1.0 + std::sqrt((3.0 * size / nlvl + 13.0) / 2.0);
    nsep = 0;
    // A small component, or one too short to hold two spacings, stays whole: it is returned as one
    // block and masked off, so the caller finds nothing left of it to number.
    if (size < 50 || delta > 0.5 * nlvl) {
        nsep = size;
        for (std::int32_t i = 0; i < size; ++i) {
            sep[i] = ls[i];
            mask[ls[i]] = 0;
        }
        return;
    }
    for (std::int32_t k = 1;; ++k) {
        // The cut position is rounded from k * delta each time, so rounding errors do not add up.
        // With delta 4.74 and 20 levels, i is 5, 9, 14 and 19. The nodes taken are those of level
        // i - 1 that touch level i.
        std::int32_t i = static_cast<std::int32_t>(k * delta + 0.5);
        if (i >= nlvl) break;
        mark_rows<Base>(g, ls, xls[i], xls[i + 1], true);
        take_marked_neighbours<Base>(g, mask, ls, xls[i - 1], xls[i], nsep, sep);
        mark_rows<Base>(g, ls, xls[i], xls[i + 1], false);
    }
}

// Numbers the separators of each component as one block and each part left between them as a
// further block, then reverses the lot. On return block b covers positions xblk[b] to xblk[b + 1]
// - 1 of order, so xblk needs one entry more than there are blocks.
template <int Base>
void order_one_way_dissection(std::int32_t n, AdjacencyGraph& g, double spacing, std::int32_t* order,
                              std::int32_t& nblks, std::int32_t* xblk) {
    std::vector<std::int32_t> mask, xls, ls;
    alloc_array(mask, std::size_t(n) + 1);
    alloc_array(xls, std::size_t(n) + 2);
    alloc_array(ls, std::size_t(n) + 1);
    std::fill(mask.begin(), mask.end(), 1);
    nblks = 0;
    std::int32_t num = 0;
    for (std::int32_t i = 0; i < n; ++i) {
        if (mask[i] == 0) continue;
        std::int32_t nsep = 0;
        std::int32_t nlvl = 0;
        order_find_one_way_dissector<Base>(i, g, mask.data(), spacing, nsep, order + num, nlvl, xls.data(), ls.data());
        num += nsep;
        // Starts are stored for the reversed list. With n = 5 and blocks of 3 and then 2 nodes, 2
        // and 0 are stored; reversing gives 0 2, and the closing n makes it 0 2 5.
        xblk[nblks++] = n - num;
        // Read before the inner loop, because order_rooted_levels overwrites xls there. ls stays
        // intact, since the parts are written straight into order.
        std::int32_t ccsize = xls[nlvl];
        bool overrun = false;
        for (std::int32_t j = 0; j < ccsize; ++j) {
            std::int32_t node = ls[j];
            if (mask[node] == 0) continue;
            std::int32_t nlvl2 = 0;
            order_rooted_levels<Base>(node, g, mask.data(), nlvl2, xls.data(), order + num);
            std::int32_t lnum = num;
            num += xls[nlvl2];
            xblk[nblks++] = n - num;
            // order_rooted_levels has set the mask of this part back to 1, so it is cleared here;
            // otherwise the part would be numbered again from its next node in ls.
            for (std::int32_t k = lnum; k < num; ++k) mask[order[k]] = 0;
            if (num > n) {
                overrun = true;
                break;
            }
        }
        if (overrun) break;
    }
    order_reverse(order, n);
    order_reverse(xblk, nblks);
    xblk[nblks] = n;
}

namespace {

// Reachable set of root through eliminated nodes, and the eliminated neighbours met.
template <int Base>
void order_qmd_reach(std::int32_t root, AdjacencyGraph& g, const std::int32_t* deg, std::int32_t* marker,
                     std::int32_t& rchsze, std::int32_t* rchset, std::int32_t& nhdsze, std::int32_t* nbrhd) {
    using C = ListCode<Base>;
    // The starts are read without masking, so no row may still carry a level mark when the minimum
    // degree routines run.
    const std::int32_t* rs = g.row_start.data();
    const std::int32_t* adj = g.col_index.data();
    nhdsze = 0;
    rchsze = 0;
    for (std::int32_t i = rs[root] - Base; i < rs[root + 1] - Base; ++i) {
        std::int32_t e = adj[i];
        if (e == C::kEnd) return;
        std::int32_t nabor = e - Base;
        if (marker[nabor] != 0) continue;
        // A negative degree is the sign of an eliminated node. A node still in the graph goes
        // straight into the reach set, while an eliminated one stands for the nodes in its own
        // list, which is walked below.
        if (deg[nabor] >= 0) {
            rchset[rchsze++] = nabor;
            marker[nabor] = 1;
            continue;
        }
        // The marks are left set on return: 1 for the reach set and -1 for the eliminated
        // neighbours. Each caller decides which to clear, and root must already carry a nonzero
        // mark so that it is not put into its own reach set.
        marker[nabor] = -1;
        nbrhd[nhdsze++] = nabor;
        std::int32_t row = nabor;
        bool more = true;
        while (more) {
            more = false;
            for (std::int32_t j = rs[row] - Base; j < rs[row + 1] - Base; ++j) {
                std::int32_t f = adj[j];
                if (C::is_link(f)) {
                    // The list of an eliminated node can run on in the storage of other rows, and
                    // a link in a row's last slot says where. The walk ends at the end marker, or
                    // at the end of a row that holds no link.
                    row = C::target(f);
                    more = true;
                    break;
                }
                if (f == C::kEnd) break;
                std::int32_t node = f - Base;
                if (marker[node] != 0) continue;
                rchset[rchsze++] = node;
                marker[node] = 1;
            }
        }
    }
}

// Merges indistinguishable nodes of the reach set into supernodes.
template <int Base>
void order_qmd_merge(AdjacencyGraph& g, std::int32_t* deg, std::int32_t* qsize, std::int32_t* qlink,
                     std::int32_t* marker, std::int32_t deg0, std::int32_t nhdsze, const std::int32_t* nbrhd,
                     std::int32_t* rchset, std::int32_t* ovrlp) {
    using C = ListCode<Base>;
    const std::int32_t* rs = g.row_start.data();
    const std::int32_t* adj = g.col_index.data();
    if (nhdsze <= 0) return;
    // order_qmd_update left these at -1. At zero, an eliminated neighbour other than the one being
    // examined counts as outside in the test below, which stops a merge of nodes that see
    // different neighbours.
    for (std::int32_t inhd = 0; inhd < nhdsze; ++inhd) marker[nbrhd[inhd]] = 0;
    for (std::int32_t inhd = 0; inhd < nhdsze; ++inhd) {
        std::int32_t row = nbrhd[inhd];
        marker[row] = -1;
        std::int32_t rchsze = 0;
        std::int32_t novrlp = 0;
        std::int32_t deg1 = 0;
        bool more = true;
        while (more) {
            more = false;
            for (std::int32_t j = rs[row] - Base; j < rs[row + 1] - Base; ++j) {
                std::int32_t e = adj[j];
                if (C::is_link(e)) {
                    row = C::target(e);
                    more = true;
                    break;
                }
                if (e == C::kEnd) break;
                std::int32_t nabor = e - Base;
                std::int32_t mark = marker[nabor];
                if (mark < 0) continue;
                // An unmarked node lies outside the current reach set and adds its size to deg1. A
                // node marked 1 is shared by the reach set and this eliminated neighbour, which
                // makes it a candidate for merging.
                if (mark == 0) {
                    rchset[rchsze++] = nabor;
                    deg1 += qsize[nabor];
                    marker[nabor] = 1;
                    continue;
                }
                if (mark > 1) continue;
                ovrlp[novrlp++] = nabor;
                marker[nabor] = 2;
            }
        }
        std::int32_t head = -1;
        std::int32_t mrgsze = 0;
        for (std::int32_t iov = 0; iov < novrlp; ++iov) {
            std::int32_t node = ovrlp[iov];
            bool outside = false;
            for (std::int32_t j = rs[node] - Base; j < rs[node + 1] - Base; ++j) {
                // An unmarked neighbour shows that the node sees something beyond the reach set
                // and this list, so it cannot be merged here. It goes back to mark 1 and may still
                // match through the next eliminated neighbour.
                if (marker[adj[j] - Base] == 0) {
                    outside = true;
                    break;
                }
            }
            if (outside) {
                marker[node] = 1;
                continue;
            }
            mrgsze += qsize[node];
            marker[node] = -1;
            std::int32_t lnode = node;
            while (qlink[lnode] >= 0) lnode = qlink[lnode];
            qlink[lnode] = head;
            head = node;
        }
        if (head >= 0) {
            qsize[head] = mrgsze;
            // The members share one degree: the size of the reach set plus that of the outside
            // nodes, less one for the node itself. Mark 2 tells order_qmd_update that the degree
            // is done.
            deg[head] = deg0 + deg1 - 1;
            marker[head] = 2;
        }
        marker[nbrhd[inhd]] = 0;
        for (std::int32_t irch = 0; irch < rchsze; ++irch) marker[rchset[irch]] = 0;
    }
}

// Degree update of the nodes of list after an elimination.
template <int Base>
void order_qmd_update(AdjacencyGraph& g, std::int32_t nlist, const std::int32_t* list, std::int32_t* deg,
                      std::int32_t* qsize, std::int32_t* qlink, std::int32_t* marker, std::int32_t* rchset,
                      std::int32_t* nbrhd) {
    const std::int32_t* rs = g.row_start.data();
    const std::int32_t* adj = g.col_index.data();
    if (nlist <= 0) return;
    std::int32_t deg0 = 0;
    std::int32_t nhdsze = 0;
    for (std::int32_t il = 0; il < nlist; ++il) {
        std::int32_t node = list[il];
        // Sizes are summed instead of nodes counted, because one entry of the list can stand for a
        // whole supernode.
        deg0 += qsize[node];
        for (std::int32_t j = rs[node] - Base; j < rs[node + 1] - Base; ++j) {
            std::int32_t nabor = adj[j] - Base;
            // Collects the eliminated neighbours of the list once each. The node just eliminated
            // has a nonzero mark at this point and is passed over.
            if (marker[nabor] != 0 || deg[nabor] >= 0) continue;
            marker[nabor] = -1;
            nbrhd[nhdsze++] = nabor;
        }
    }
    if (nhdsze > 0) order_qmd_merge<Base>(g, deg, qsize, qlink, marker, deg0, nhdsze, nbrhd, rchset, nbrhd + nhdsze);
    for (std::int32_t il = 0; il < nlist; ++il) {
        std::int32_t node = list[il];
        std::int32_t mark = marker[node];
        // Mark 2 means the merge has set the degree and a negative mark means the node was
        // absorbed into another, so just the remaining nodes need a reach search.
        if (mark > 1 || mark < 0) continue;
        marker[node] = 2;
        std::int32_t rchsze = 0;
        std::int32_t nhd = 0;
        order_qmd_reach<Base>(node, g, deg, marker, rchsze, rchset, nhd, nbrhd);
        // Nodes of the list are still marked and so missing from this reach set, but deg0 already
        // counts them. With deg0 = 3 and two outside nodes of size 1, the degree is 3 + 2 - 1 = 4.
        std::int32_t deg1 = deg0;
        for (std::int32_t irch = 0; irch < rchsze; ++irch) {
            deg1 += qsize[rchset[irch]];
            marker[rchset[irch]] = 0;
        }
        deg[node] = deg1 - 1;
        for (std::int32_t inhd = 0; inhd < nhd; ++inhd) marker[nbrhd[inhd]] = 0;
    }
}

// Quotient graph transformation after the elimination of root.
template <int Base>
void order_qmd_transform(std::int32_t root, AdjacencyGraph& g, const std::int32_t* marker, std::int32_t rchsze,
                         const std::int32_t* rchset, const std::int32_t* nbrhd) {
    using C = ListCode<Base>;
    const std::int32_t* rs = g.row_start.data();
    std::int32_t* adj = g.col_index.data();
    std::int32_t irch = 0;
    std::int32_t inhd = 0;
    std::int32_t node = root;
    for (;;) {
        std::int32_t jstrt = rs[node] - Base;
        // The last slot of a row is kept for a link or the end marker, so jstop is the last slot
        // for plain entries. A row in slots 10 to 14 holds nodes in 10 to 13. A one-slot row skips
        // the loop and holds just its link.
        std::int32_t jstop = rs[node + 1] - Base - 2;
        for (std::int32_t j = jstrt; j <= jstop; ++j) {
            // The reach set is written over root's row and then over the rows of the eliminated
            // neighbours it absorbs, so the quotient graph takes no new storage.
            adj[j] = C::plain(rchset[irch++]);
            if (irch >= rchsze) {
                adj[j + 1] = C::kEnd;
                goto relink;
            }
        }
        {
            // A link from an earlier elimination is followed as it stands, since that storage
            // already belongs to the chain. Otherwise the next absorbed neighbour's row is hooked
            // on.
            std::int32_t link = adj[jstop + 1];
            if (C::is_link(link)) {
                node = C::target(link);
            } else {
                node = nbrhd[inhd++];
                adj[jstop + 1] = C::link(node);
            }
        }
    }
relink:
    for (std::int32_t i = 0; i < rchsze; ++i) {
        std::int32_t v = rchset[i];
        if (marker[v] < 0) continue;
        for (std::int32_t j = rs[v] - Base; j < rs[v + 1] - Base; ++j) {
            // The first entry with a negative mark names a merged node or an absorbed neighbour,
            // so its slot can be reused to name root. Later dead entries may stay, because their
            // marks make the searches skip them.
            if (marker[adj[j] - Base] >= 0) continue;
            adj[j] = C::plain(root);
            break;
        }
    }
}

}  // namespace

// Minimum degree ordering on the quotient graph. On return perm[k] is the node eliminated k-th and
// invp its inverse. The column array of g is overwritten, so the caller must pass a copy if the
// graph is needed again. The result sums the degrees at each elimination step, counted once for a
// supernode.
template <int Base>
std::int64_t order_qmd(std::int32_t n, AdjacencyGraph& g, std::int32_t* perm, std::int32_t* invp) {
    std::vector<std::int32_t> deg, marker, rchset, nbrhd, qsize, qlink;
    alloc_array(deg, std::size_t(n) + 1);
    alloc_array(marker, std::size_t(n) + 1);
    alloc_array(rchset, std::size_t(n) + 1);
    alloc_array(nbrhd, std::size_t(n) + 1);
    alloc_array(qsize, std::size_t(n) + 1);
    alloc_array(qlink, std::size_t(n) + 1);
    const std::int32_t* rs = g.row_start.data();
    std::int32_t mindeg = n;
    std::int64_t nofsub = 0;
    for (std::int32_t node = 0; node < n; ++node) {
        perm[node] = node;
        invp[node] = node;
        marker[node] = 0;
        qsize[node] = 1;
        qlink[node] = -1;
        std::int32_t ndeg = rs[node + 1] - rs[node];
        deg[node] = ndeg;
        if (ndeg < mindeg) mindeg = ndeg;
    }
    std::int32_t num = 0;
    std::int32_t search = 0;
    std::int32_t thresh = 0;
    bool restart = true;
    while (num < n) {
        // A pass over perm[search, n) found no node within thresh, so a new pass starts from the
        // front at the smallest degree that the last one saw. mindeg is then reset to collect the
        // next candidate.
        if (restart) {
            search = 0;
            thresh = mindeg;
            mindeg = n;
            restart = false;
        }
        if (num > search) search = num;
        std::int32_t j = search;
        std::int32_t node = -1;
        for (; j < n; ++j) {
            std::int32_t v = perm[j];
            // An absorbed node has no degree of its own; it is numbered along with the head of its
            // chain.
            if (marker[v] < 0) continue;
            std::int32_t ndeg = deg[v];
            if (ndeg <= thresh) {
                node = v;
                break;
            }
            if (ndeg < mindeg) mindeg = ndeg;
        }
        if (node < 0) {
            restart = true;
            continue;
        }
        search = j;
        nofsub += deg[node];
        marker[node] = 1;
        std::int32_t rchsze = 0;
        std::int32_t nhdsze = 0;
        order_qmd_reach<Base>(node, g, deg.data(), marker.data(), rchsze, rchset.data(), nhdsze, nbrhd.data());
        std::int32_t nxnode = node;
        do {
            // Swaps the node into position num and keeps perm and invp inverse to each other. With
            // perm 0 1 2 3, num 0 and node 2, perm becomes 2 1 0 3. Walking qlink numbers the
            // whole supernode in a row, and degree -1 marks each member as eliminated.
            std::int32_t np = invp[nxnode];
            std::int32_t ip = perm[num];
            perm[np] = ip;
            invp[ip] = np;
            perm[num] = nxnode;
            invp[nxnode] = num;
            ++num;
            deg[nxnode] = -1;
            nxnode = qlink[nxnode];
        } while (nxnode >= 0);
        if (rchsze <= 0) continue;
        // The work space starts behind the entries in use, because this step's reach set and
        // neighbours are still needed by the loop below and by order_qmd_transform.
        order_qmd_update<Base>(g, rchsze, rchset.data(), deg.data(), qsize.data(), qlink.data(), marker.data(),
                               rchset.data() + rchsze, nbrhd.data() + nhdsze);
        // Root goes back to 0 so that later searches can meet it as an eliminated neighbour. The
        // marks of its absorbed neighbours stay at -1, which retires them for good.
        marker[node] = 0;
        for (std::int32_t irch = 0; irch < rchsze; ++irch) {
            std::int32_t inode = rchset[irch];
            if (marker[inode] < 0) continue;
            marker[inode] = 0;
            std::int32_t ndeg = deg[inode];
            if (ndeg < mindeg) mindeg = ndeg;
            if (ndeg > thresh) continue;
            // A node at or below the threshold can be taken next, so the search jumps to its
            // position. With thresh 4 and a new degree of 3, thresh becomes 3 and mindeg 4, the
            // level to return to afterwards.
            mindeg = thresh;
            thresh = ndeg;
            search = invp[inode];
        }
        // Without absorbed neighbours root's own row already lists what it reaches, and those
        // nodes already name root, so nothing has to be rewritten.
        if (nhdsze > 0) order_qmd_transform<Base>(node, g, marker.data(), rchsze, rchset.data(), nbrhd.data());
    }
    return nofsub;
}

// Finds the structure of each factor column below the diagonal, in elimination order, from the
// matrix row and the columns merged into it. Column k has col_start[k + 1] - col_start[k] entries,
// whose rows begin at subscripts[sub_start[k]]; columns may share subscripts. Returns 0 when done,
// 1 when the subscript space is too small and 2 when the entry count no longer fits. f.n_sub is
// the capacity on entry and the used length on success.
template <int Base, int B>
int symbolic_factor(std::int32_t n, const AdjacencyGraph& g, const std::int32_t* perm, const std::int32_t* invp,
                    Factor<B>& f) {
    std::int32_t* xlnz = f.col_start.data();
    std::int32_t* xnzsub = f.sub_start.data();
    std::int32_t* nzsub = f.subscripts.data();
    const std::int32_t maxsub = f.n_sub;
    const std::int32_t* rs = g.row_start.data();
    const std::int32_t* adj = g.col_index.data();
    // rchlnk holds the rows of the current column as an ascending linked list that starts at
    // rchlnk[k] and ends with n. mrglnk[k] chains the earlier columns whose first row below the
    // diagonal is k. marker tells which stored structure a row was last part of.
    std::vector<std::int32_t> rchlnk, mrglnk, marker;
    alloc_array(rchlnk, std::size_t(n) + 1);
    alloc_array(mrglnk, std::size_t(n) + 1);
    alloc_array(marker, std::size_t(n) + 1);
    std::fill(mrglnk.begin(), mrglnk.end(), -1);
    std::fill(marker.begin(), marker.end(), -1);
    std::int32_t nzbeg = 0;
    std::int32_t nzend = -1;  // last subscript in use
    xlnz[0] = 0;
    for (std::int32_t k = 0; k < n; ++k) {
        std::int32_t knz = 0;
        std::int32_t mrgk = mrglnk[k];
        bool mrkflg = false;
        marker[k] = mrgk >= 0 ? marker[mrgk] : k;
        xnzsub[k] = nzend < 0 ? 0 : nzend;
        std::int32_t node = perm[k];
        std::int32_t jstrt = rs[node] - Base;
        std::int32_t jstop = rs[node + 1] - Base;
        if (jstrt >= jstop) {
            xlnz[k + 1] = xlnz[k];
            continue;
        }
        rchlnk[k] = n;
        for (std::int32_t j = jstrt; j < jstop; ++j) {
            std::int32_t nabor = invp[adj[j] - Base];
            // Rows at or before k are already eliminated or are the diagonal itself, so they add
            // nothing below the diagonal.
            if (nabor <= k) continue;
            std::int32_t rchm = k;
            std::int32_t m;
            // Finds the sorted place for the row: with the list 2, 5 and a new row 4, it goes
            // between them. The scan also steps past an equal entry, so the rows of the graph must
            // hold each neighbour once.
            do {
                m = rchm;
                rchm = rchlnk[m];
            } while (rchm <= nabor);
            ++knz;
            rchlnk[m] = nabor;
            rchlnk[nabor] = rchm;
            if (marker[nabor] != marker[k]) mrkflg = true;
        }
        std::int32_t lmax = 0;
        if (!mrkflg && mrgk >= 0 && mrglnk[mrgk] < 0) {
            // k's own entries lie in the structure of its only child: share it.
            xnzsub[k] = xnzsub[mrgk] + 1;
            knz = xlnz[mrgk + 1] - (xlnz[mrgk] + 1);
        } else {
            for (std::int32_t i = mrglnk[k]; i >= 0; i = mrglnk[i]) {
                std::int32_t inz = xlnz[i + 1] - (xlnz[i] + 1);
                std::int32_t s0 = xnzsub[i] + 1;
                std::int32_t s1 = xnzsub[i] + inz;  // inclusive
                if (inz > lmax) {
                    lmax = inz;
                    xnzsub[k] = s0;
                }
                // Subscripts within a column ascend, so the list scan goes on from the last
                // position and need not restart for each row.
                std::int32_t rchm = k;
                for (std::int32_t j = s0; j <= s1; ++j) {
                    std::int32_t nabor = nzsub[j];
                    std::int32_t m;
                    do {
                        m = rchm;
                        rchm = rchlnk[m];
                    } while (rchm < nabor);
                    if (rchm == nabor) continue;
                    ++knz;
                    rchlnk[m] = nabor;
                    rchlnk[nabor] = rchm;
                    rchm = nabor;
                }
            }
            // The merged list contains the longest child's remaining rows, so an equal count means
            // the two sets are the same. xnzsub[k] already points at them and nothing is stored.
            if (knz != lmax) {
                // Reuse the tail of the last stored subscripts when it matches.
                bool stored = false;
                bool fresh = true;
                if (nzbeg <= nzend) {
                    std::int32_t i = rchlnk[k];
                    std::int32_t js = nzbeg;
                    for (; js <= nzend; ++js) {
                        if (nzsub[js] < i) continue;
                        break;
                    }
                    if (js <= nzend && nzsub[js] == i) {
                        xnzsub[k] = js;
                        bool mismatch = false;
                        for (std::int32_t j = js; j <= nzend; ++j) {
                            if (nzsub[j] != i) {
                                mismatch = true;
                                break;
                            }
                            i = rchlnk[i];
                            if (i >= n) {
                                // The new list ended while it still matched, so the column lies
                                // wholly within the stored subscripts; its count keeps later ones
                                // from being read.
                                stored = true;
                                break;
                            }
                        }
                        // The stored run ended first, so the new column is written over the
                        // matching tail and carries on from there. With 4 6 9 stored and 6 9 12
                        // new, the result is 4 6 9 12, and the older column still reads its own
                        // rows.
                        if (!stored && !mismatch) nzend = js - 1;
                    }
                }
                if (!stored && fresh) {
                    // Subscripts 0 .. nzend + knz will be in use. The thermal
                    // program's one-based structures take a space of exactly
                    // that many; the static solver's keep one subscript in
                    // reserve. Counted in 64 bits: a space near the 32-bit
                    // limit must not wrap.
                    const std::int64_t in_use = std::int64_t(nzend) + knz + 1;
                    if (Base == 1 ? in_use > maxsub : in_use >= maxsub) return 1;
                    nzbeg = nzend + 1;
                    nzend += knz;
                    std::int32_t i = k;
                    for (std::int32_t j = nzbeg; j <= nzend; ++j) {
                        i = rchlnk[i];
                        nzsub[j] = i;
                        // Marks each row as part of the structure stored for k. When a later
                        // column inherits this mark, a row of its own with another mark shows that
                        // it needs more than its child provides.
                        marker[i] = k;
                    }
                    xnzsub[k] = nzbeg;
                    marker[k] = k;
                }
            }
        }
        // Hands column k on to the column of its first row, which is greater than k and so comes
        // later. A single row would leave nothing to pass on once that row is eliminated.
        if (knz > 1) {
            std::int32_t i = nzsub[xnzsub[k]];
            mrglnk[k] = mrglnk[i];
            mrglnk[i] = k;
        }
        const std::int64_t next = next_column_start(xlnz[k], knz);
        // A negative start reports that the running entry count has left its range, so the factor
        // cannot be indexed.
        if (next < 0) return 2;
        xlnz[k + 1] = std::int32_t(next);
    }
    f.n_mat = xlnz[n];
    f.multiply_adds = 0.0;
    for (std::int32_t k = 0; k < n; ++k) {
        // Counts the diagonal along with the entries below it, so a column with 3 entries adds 16.
        // The sum is kept in double because it can pass the integer range.
        const double count = double(xlnz[k + 1] - xlnz[k]) + 1.0;
        f.multiply_adds += count * count;
    }
    xnzsub[n] = n > 0 ? xnzsub[n - 1] : 0;
    // The last column has no rows below the diagonal, so its start is the last subscript in use
    // and one more gives the length. With no subscripts stored, the length comes out as 1.
    f.n_sub = n > 0 ? xnzsub[n - 1] + 1 : 0;
    // The work above is zero-based for either graph base; the finished arrays are shifted once at
    // the end, after the counts have been taken from them.
    if (Base == 1) {
        for (std::int32_t k = 0; k <= n; ++k) {
            ++xlnz[k];
            ++xnzsub[k];
        }
        for (std::int32_t j = 0; j < f.n_sub; ++j) ++nzsub[j];
    }
    return 0;
}

// Orders the graph by the chosen method and builds the symbolic factor. order gets the node at
// each position and inverse the position of each node; with an empty graph both are left
// untouched. False means the factor is too large for 32-bit indexes, and f is then reset.
template <int Base, int B>
bool order_and_factor_within(AdjacencyGraph& g, OrderKind kind, std::int32_t* order, std::int32_t* inverse,
                             Factor<B>& f, std::int32_t room) {
    factor_init(f);
    f.n = g.n;
    if (f.n == 0) return true;
    std::int32_t n = g.n;
    // A space past the 32-bit indexes is cut to their limit: a factor that
    // needs more is too large in any case.
    f.n_sub = std::int32_t(std::min(subscript_room(room, n), kLargestFactorCount));
    factor_alloc_structure(f);
    std::fill(f.col_start.begin(), f.col_start.end(), 0);
    std::fill(f.sub_start.begin(), f.sub_start.end(), 0);
    std::fill(f.subscripts.begin(), f.subscripts.end(), 0);
    if (kind == OrderKind::kNestedDissection) {
        std::vector<std::int32_t> mask, xls, ls;
        alloc_array(mask, std::size_t(n) + 1);
        alloc_array(xls, std::size_t(n) + 2);
        alloc_array(ls, std::size_t(n) + 1);
        order_nested_dissection<Base>(n, g, mask.data(), order, xls.data(), ls.data());
        perm_invert(inverse, order, n);
    } else {
        AdjacencyGraph copy;
        // Minimum degree overwrites its adjacency, while symbolic_factor below needs the original
        // graph. Nested dissection restores the row starts and needs no copy.
        graph_copy(copy, g);
        order_qmd<Base>(n, copy, order, inverse);
    }
    const int rc = symbolic_factor<Base>(n, g, order, inverse, f);
    // A full subscript space counts as too large only if the room asked for had been cut to the
    // limit. If the whole room was given, running out is an internal error.
    if (rc == 2 || (rc == 1 && subscript_room(room, n) > kLargestFactorCount)) {
        factor_init(f);
        return false;
    }
    if (rc != 0) frame::internal_error(frame::kInternalSymbolicFactorRoom, {{"n", n}});
    // symbolic_factor has replaced the capacity in n_sub by the length in use, so the spare space
    // can be released.
    shrink_array(f.subscripts, std::size_t(f.n_sub));
    return true;
}

// For callers with no other method to fall back on: a factor beyond the 32-bit indexes ends as an
// out-of-memory error instead of a false result.
template <int Base, int B>
void order_and_factor(AdjacencyGraph& g, OrderKind kind, std::int32_t* order, std::int32_t* inverse, Factor<B>& f,
                      std::int32_t room) {
    if (!order_and_factor_within<Base>(g, kind, order, inverse, f, room)) frame::out_of_memory();
}

// The template bodies are in this source file, so other sources can link only to the instances
// listed here. Another index base needs a further line below, and another block size needs entries
// for symbolic_factor and both order_and_factor forms.
#define SPARSE_ORDERINGS(Base)                                                                                        \
    template void order_rooted_levels<Base>(std::int32_t, AdjacencyGraph&, std::int32_t*, std::int32_t&,              \
                                            std::int32_t*, std::int32_t*);                                            \
    template void order_find_pseudo_peripheral<Base>(std::int32_t&, AdjacencyGraph&, std::int32_t*, std::int32_t&,    \
                                                     std::int32_t*, std::int32_t*);                                   \
    template void order_find_separator<Base>(std::int32_t&, AdjacencyGraph&, std::int32_t*, std::int32_t&,            \
                                             std::int32_t*, std::int32_t*, std::int32_t*);                            \
    template void order_nested_dissection<Base>(std::int32_t, AdjacencyGraph&, std::int32_t*, std::int32_t*,          \
                                                std::int32_t*, std::int32_t*);                                        \
    template void order_find_one_way_dissector<Base>(std::int32_t, AdjacencyGraph&, std::int32_t*, double,            \
                                                     std::int32_t&, std::int32_t*, std::int32_t&, std::int32_t*,      \
                                                     std::int32_t*);                                                  \
    template void order_one_way_dissection<Base>(std::int32_t, AdjacencyGraph&, double, std::int32_t*, std::int32_t&, \
                                                 std::int32_t*);                                                      \
    template std::int64_t order_qmd<Base>(std::int32_t, AdjacencyGraph&, std::int32_t*, std::int32_t*);               \
    template int symbolic_factor<Base, kNodeBlock>(std::int32_t, const AdjacencyGraph&, const std::int32_t*,          \
                                                   const std::int32_t*, Factor<kNodeBlock>&);                         \
    template int symbolic_factor<Base, 1>(std::int32_t, const AdjacencyGraph&, const std::int32_t*,                   \
                                          const std::int32_t*, Factor<1>&);                                           \
    template void order_and_factor<Base, kNodeBlock>(AdjacencyGraph&, OrderKind, std::int32_t*, std::int32_t*,        \
                                                     Factor<kNodeBlock>&, std::int32_t);                              \
    template void order_and_factor<Base, 1>(AdjacencyGraph&, OrderKind, std::int32_t*, std::int32_t*, Factor<1>&,     \
                                            std::int32_t);                                                            \
    template bool order_and_factor_within<Base, kNodeBlock>(AdjacencyGraph&, OrderKind, std::int32_t*, std::int32_t*, \
                                                            Factor<kNodeBlock>&, std::int32_t);                       \
    template bool order_and_factor_within<Base, 1>(AdjacencyGraph&, OrderKind, std::int32_t*, std::int32_t*,          \
                                                   Factor<1>&, std::int32_t);

SPARSE_ORDERINGS(0)
SPARSE_ORDERINGS(1)

}  // namespace sparse
