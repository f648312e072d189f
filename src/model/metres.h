// Lengths in metres held as the binary survey format holds them, in 32-bit whole centimetres,
// for half the memory of doubles; values that are not whole centimetres fall back to doubles.
#ifndef VORDA_MODEL_METRES_H
#define VORDA_MODEL_METRES_H

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "img.h"

namespace model {

// Values in metres, read back bit for bit as they were put in. While every value is a whole
// number of centimetres within 32 bits (as every value of a binary file is: the library gives
// each as its centimetres divided by 100) they are kept as those centimetres; the first that is
// not turns the whole array into doubles, once.
class MetreArray {
public:
    double operator[](size_t i) const { return doubles_ ? values_[i] : cm_[i] / 100.0; }
    size_t size() const { return doubles_ ? values_.size() : cm_.size(); }
    bool empty() const { return size() == 0; }
    // Whether the values are kept as centimetres.
    bool centimetres() const { return !doubles_; }
    void reserve(size_t n) { doubles_ ? values_.reserve(n) : cm_.reserve(n); }
    void push_back(double v) {
        const double one[1] = {v};
        append(one);
    }
    // Appends a few values at once, for one check of the room.
    template <size_t N>
    void append(const double (&v)[N]) {
        if (!doubles_) {
            int32_t c[N];
            size_t k = 0;
            while (k < N && Whole(v[k], c[k])) ++k;
            if (k == N) {
                cm_.insert(cm_.end(), c, c + N);
                return;
            }
            ToDoubles();
        }
        values_.insert(values_.end(), v, v + N);
    }
    // Bytes held, counting the capacity.
    size_t bytes() const { return cm_.capacity() * sizeof(int32_t) + values_.capacity() * sizeof(double); }
    // The centimetres of v when v is exactly a whole number of them divided by 100 (so that
    // -0.0, infinities and NaN are not).
    static bool Whole(double v, int32_t &c) {
        const double r = v * 100;
        if (!(r >= -2147483648.0 && r <= 2147483647.0)) return false;
        // Rounded to the nearest; a value that is not whole centimetres fails the check below.
        c = static_cast<int32_t>(r < 0 ? r - 0.5 : r + 0.5);
        const double back = c / 100.0;
        return std::memcmp(&back, &v, sizeof v) == 0;
    }

private:
    void ToDoubles() {
        // The capacity goes with the values, so that a file read in does not grow twice.
        values_.reserve(cm_.capacity());
        for (int32_t c : cm_) values_.push_back(c / 100.0);
        std::vector<int32_t>().swap(cm_);
        doubles_ = true;
    }
    std::vector<int32_t> cm_;
    std::vector<double> values_;
    bool doubles_ = false;
};

// Points, three values of a MetreArray each.
class PointArray {
public:
    img_point operator[](size_t i) const { return {v_[3 * i], v_[3 * i + 1], v_[3 * i + 2]}; }
    size_t size() const { return v_.size() / 3; }
    bool empty() const { return v_.empty(); }
    bool centimetres() const { return v_.centimetres(); }
    void reserve(size_t n) { v_.reserve(3 * n); }
    void push_back(const img_point &p) {
        const double v[3] = {p.x, p.y, p.z};
        v_.append(v);
    }
    size_t bytes() const { return v_.bytes(); }

private:
    MetreArray v_;
};

}  // namespace model

#endif
