#include "core/codec/deflate/count_smoothing.h"

#include <cmath>

namespace tolvar::deflate {
namespace {

// Stretches shorter than this stay as they are: the repeat code of the
// header covers at least 3 lengths after a first one, so shorter runs save
// nothing.
constexpr int min_stretch = 4;
// Counts this small are close to each other whatever their ratio.
constexpr double absolute_slack = 2.0;

// Within a factor of 1 + tolerance either way, with some slack for small
// counts: symbols this close get code lengths at most about one bit apart.
bool close(double c, double reference, double tolerance) {
    return c <= reference * (1.0 + tolerance) + absolute_slack &&
           c >= reference / (1.0 + tolerance) - absolute_slack;
}

}  // namespace

void smooth_counts_for_runs(uint32_t* counts, int size, double tolerance, bool fill_gaps) {
    int i = 0;
    while (i < size) {
        if (counts[i] == 0) {
            ++i;
            continue;
        }
        int j = i;
        double sum = 0.0;
        while (j < size && (counts[j] != 0 || fill_gaps)) {
            if (j > i) {
                // Close to the stretch's mean and to its first count, so
                // that a slow slope does not drift into one flat stretch.
                const double mean = sum / double(j - i);
                const double c = double(counts[j]);
                if (!close(c, mean, tolerance) || !close(c, double(counts[i]), tolerance)) break;
            }
            sum += counts[j];
            ++j;
        }
        while (j > i && counts[j - 1] == 0) --j;  // a stretch never ends in unused symbols
        if (j - i >= min_stretch) {
            const uint32_t mean = uint32_t(std::lround(sum / double(j - i)));
            for (int k = i; k < j; ++k) counts[k] = mean == 0 ? 1 : mean;
        }
        i = j;
    }
}

}  // namespace tolvar::deflate
