/*
 * Keeps named counters, gauges and histograms in memory and renders them in the Prometheus text
 * format. A metric has to be declared before use; Add, Set, Observe and Clear then work on the
 * series picked out by a set of labels, and an unknown name throws. One lock guards all the
 * families, so Text gives a consistent picture of a single moment.
 */
#include "base/metrics.h"

#include <charconv>
#include <cmath>
#include <stdexcept>

namespace tambo::base {

namespace {

const char* KindName(Metrics::Kind kind) {
    switch (kind) {
        case Metrics::Kind::Counter:
            return "counter";
        case Metrics::Kind::Gauge:
            return "gauge";
        case Metrics::Kind::Histogram:
            return "histogram";
    }
    return "untyped";
}

std::string Number(double value) {
    if (std::isnan(value)) {
        return "NaN";
    }
    if (std::isinf(value)) {
        return value > 0 ? "+Inf" : "-Inf";
    }
    // The shortest text that reads back as the same number.
    char text[32];
    // The buffer cannot run out, as the shortest form of a double takes at most 24 characters.
    const auto end = std::to_chars(text, text + sizeof text, value).ptr;
    return std::string(text, end);
}

// Label values may hold anything (a register's text): backslash, quote and line breaks escaped.
std::string Escape(const std::string& value) {
    std::string out;
    for (const char c : value) {
        if (c == '\\' || c == '"') {
            out += '\\';
            out += c;
        } else if (c == '\n') {
            out += "\\n";
        } else {
            out += c;
        }
    }
    return out;
}

// Gives the label block, or nothing when there are no labels. With till "2" and the extra pair le
// "0.5" the result is {till="2",le="0.5"}. The extra value is not escaped, so it must be plain
// text such as the numbers Text passes.
std::string LabelText(const Metrics::Labels& labels, const std::string& extraName = {},
                      const std::string& extraValue = {}) {
    std::string text;
    for (const auto& [name, value] : labels) {
        text += (text.empty() ? "" : ",") + name + "=\"" + Escape(value) + "\"";
    }
    if (!extraName.empty()) {
        text += (text.empty() ? "" : ",") + extraName + "=\"" + extraValue + "\"";
    }
    return text.empty() ? "" : "{" + text + "}";
}

// HELP text: backslash and line breaks escaped.
std::string EscapeHelp(const std::string& help) {
    std::string out;
    for (const char c : help) {
        if (c == '\\') {
            out += "\\\\";
        } else if (c == '\n') {
            out += "\\n";
        } else {
            out += c;
        }
    }
    return out;
}

}  // namespace

// The first declaration of a name wins; a later one changes nothing. Bucket bounds must be in
// ascending order, because Observe stops at the first bound that fits and Text adds the counts up
// in that order.
void Metrics::Declare(const std::string& name, Kind kind, const std::string& help,
                      std::vector<double> buckets) {
    std::lock_guard lock(m_lock);
    if (m_families.contains(name)) {
        return;
    }
    m_order.push_back(name);
    m_families.emplace(name, Family{kind, help, std::move(buckets), {}});
}

// Takes no lock itself: the caller must hold m_lock and use the reference only while holding it.
Metrics::Family& Metrics::Find(const std::string& name) {
    const auto it = m_families.find(name);
    if (it == m_families.end()) {
        throw std::logic_error("metric not declared: " + name);
    }
    return it->second;
}

void Metrics::Add(const std::string& name, const Labels& labels, double by) {
    std::lock_guard lock(m_lock);
    // The first use of a set of labels creates its series.
    Find(name).series[labels].value += by;
}

void Metrics::Set(const std::string& name, const Labels& labels, double value) {
    std::lock_guard lock(m_lock);
    Find(name).series[labels].value = value;
}

void Metrics::Clear(const std::string& name, const Labels& labels) {
    std::lock_guard lock(m_lock);
    // Takes the series out of the output altogether, unlike setting it to 0. Labels without a
    // series are no error.
    Find(name).series.erase(labels);
}

// Counts a value in one bucket only. With bounds 0.1, 0.5 and 1, the value 0.5 goes to the second
// bucket, as a bound includes itself; the value 2 fits none and shows up just in the sum and the
// count.
void Metrics::Observe(const std::string& name, const Labels& labels, double value) {
    std::lock_guard lock(m_lock);
    Family& family = Find(name);
    Series& series = family.series[labels];
    // Makes room on the first observation and changes nothing later.
    series.counts.resize(family.buckets.size());
    for (size_t i = 0; i < family.buckets.size(); ++i) {
        if (value <= family.buckets[i]) {
            ++series.counts[i];
            break;
        }
    }
    series.sum += value;
    ++series.count;
}

std::string Metrics::Text() const {
    std::lock_guard lock(m_lock);
    std::string text;
    for (const std::string& name : m_order) {
        const Family& family = m_families.at(name);
        text += "# HELP " + name + " " + EscapeHelp(family.help) + "\n";
        text += "# TYPE " + name + " " + KindName(family.kind) + "\n";
        for (const auto& [labels, series] : family.series) {
            if (family.kind != Kind::Histogram) {
                text += name + LabelText(labels) + " " + Number(series.value) + "\n";
                continue;
            }
            double cumulative = 0;
            for (size_t i = 0; i < family.buckets.size(); ++i) {
                // The format wants each bucket to include the smaller ones: stored counts 1, 2, 0
                // come out as 1, 3, 3. A series that was never observed has no counts yet and
                // gives zeros.
                cumulative += i < series.counts.size() ? series.counts[i] : 0;
                text += name + "_bucket" + LabelText(labels, "le", Number(family.buckets[i])) + " " +
                        Number(cumulative) + "\n";
            }
            // Taken from the total, so that values above the last bound are included.
            text += name + "_bucket" + LabelText(labels, "le", "+Inf") + " " + Number(series.count) + "\n";
            text += name + "_sum" + LabelText(labels) + " " + Number(series.sum) + "\n";
            text += name + "_count" + LabelText(labels) + " " + Number(series.count) + "\n";
        }
    }
    return text;
}

}  // namespace tambo::base
