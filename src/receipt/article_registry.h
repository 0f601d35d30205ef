#pragma once

#include <functional>
#include <string>
#include <vector>

#include "receipt/device_session.h"

namespace tambo::receipt {

struct PLU {
    int number = 0;
    std::string name;  // upper case
    int department = 0;
};

struct Department {
    int number = 0;
    std::string name;
    std::string vatLetter;  // "A".."D", empty for the group without VAT
    int unit = 0;
};

struct UnitofMeasure {
    int number = 0;
    std::string name;  // upper case
    int decimals = 0;
};

using ProgressCallback = std::function<void(const std::string& text)>;

// The register's articles, departments and units as this run knows them. Used only by the
// thread that holds the device link lock.
class ArticleRegistry final : public ArticleLookup {
  public:
    bool FindOrProgramArticle(DeviceSession& session, const std::string& name, const std::string& vatGroup,
                              const std::string& unit, int& article, std::string& error) override;

    bool ReadArticles(DeviceSession& session, const ProgressCallback& progress, std::string& error);
    bool ReadDepartments(DeviceSession& session, const ProgressCallback& progress, std::string& error);
    bool ReadUnits(DeviceSession& session, const ProgressCallback& progress, std::string& error);
    bool IsDevicePrepared(DeviceSession& session, bool& prepared, std::string& error);
    bool ProgramDeviceForDriver(DeviceSession& session, std::string& error);

    const std::vector<PLU>& Articles() const { return m_articles; }
    const std::vector<Department>& Departments() const { return m_departments; }
    const std::vector<UnitofMeasure>& Units() const { return m_units; }

  private:
    std::vector<PLU> m_articles;
    std::vector<Department> m_departments;
    std::vector<UnitofMeasure> m_units;
};

}  // namespace tambo::receipt
