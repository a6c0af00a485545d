// Router: matches a method and a path against the API's route table.
//
// Patterns are paths whose segments are literals or placeholders written
// <name>; a placeholder matches exactly one non-empty segment. Where several
// patterns match a path, the one with a literal at the first position where
// they differ wins, so /api/projects/import is never taken for a project id
// and /files/applied/ai-extract never for /files/<field>/ai-extract.
//
// A Router is built once and then only read; threads may share it.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace agent::server {

using PathParams = std::map<std::string, std::string, std::less<>>;

template <typename Handler>
class Router {
 public:
  struct Match {
    enum class Outcome { found, method_not_allowed, not_found } outcome = Outcome::not_found;
    const Handler* handler = nullptr;
    PathParams params;
  };

  // Adds a route. `methods` may name several, separated by ", ".
  void add(std::string_view methods, std::string_view pattern, Handler handler) {
    Route route;
    route.segments = split(pattern);
    route.handler = std::move(handler);
    size_t start = 0;
    while (start <= methods.size()) {
      size_t end = methods.find(',', start);
      if (end == std::string_view::npos) end = methods.size();
      std::string_view method = methods.substr(start, end - start);
      while (!method.empty() && method.front() == ' ') method.remove_prefix(1);
      while (!method.empty() && method.back() == ' ') method.remove_suffix(1);
      if (!method.empty()) route.methods.emplace_back(method);
      start = end + 1;
    }
    routes_.push_back(std::move(route));
  }

  Match match(std::string_view method, std::string_view path) const { return match(method, split(path)); }

  // Matches path segments that were split before percent-decoding, so that
  // an encoded "/" stays inside its segment.
  Match match(std::string_view method, const std::vector<std::string>& segments) const {
    // The most specific pattern that matches the path decides, whatever
    // its methods: a known path with another method is a 405.
    const Route* best = nullptr;
    for (const Route& route : routes_) {
      if (!matches(route, segments)) continue;
      if (best == nullptr || more_specific(route, *best)) best = &route;
    }
    Match result;
    if (best == nullptr) return result;
    // Among the routes with the same pattern as the best one, find the method.
    for (const Route& route : routes_) {
      if (route.segments != best->segments) continue;
      for (const std::string& allowed : route.methods) {
        if (allowed == method) {
          result.outcome = Match::Outcome::found;
          result.handler = &route.handler;
          for (size_t i = 0; i < route.segments.size(); ++i) {
            if (is_placeholder(route.segments[i])) {
              const std::string& segment = route.segments[i];
              result.params[segment.substr(1, segment.size() - 2)] = segments[i];
            }
          }
          return result;
        }
      }
    }
    result.outcome = Match::Outcome::method_not_allowed;
    return result;
  }

 private:
  struct Route {
    std::vector<std::string> methods;
    std::vector<std::string> segments;
    Handler handler;
  };

  static bool is_placeholder(const std::string& segment) {
    return segment.size() > 2 && segment.front() == '<' && segment.back() == '>';
  }

  // The segments of a path without its leading "/".
  static std::vector<std::string> split(std::string_view path) {
    std::vector<std::string> segments;
    size_t start = 0;
    if (!path.empty() && path.front() == '/') start = 1;
    while (start <= path.size()) {
      size_t end = path.find('/', start);
      if (end == std::string_view::npos) end = path.size();
      segments.emplace_back(path.substr(start, end - start));
      start = end + 1;
    }
    return segments;
  }

  static bool matches(const Route& route, const std::vector<std::string>& segments) {
    if (route.segments.size() != segments.size()) return false;
    for (size_t i = 0; i < segments.size(); ++i) {
      if (is_placeholder(route.segments[i])) {
        if (segments[i].empty()) return false;
      } else if (route.segments[i] != segments[i]) {
        return false;
      }
    }
    return true;
  }

  static bool more_specific(const Route& a, const Route& b) {
    for (size_t i = 0; i < a.segments.size() && i < b.segments.size(); ++i) {
      const bool a_literal = !is_placeholder(a.segments[i]);
      const bool b_literal = !is_placeholder(b.segments[i]);
      if (a_literal != b_literal) return a_literal;
    }
    return false;
  }

  std::vector<Route> routes_;
};

}  // namespace agent::server
