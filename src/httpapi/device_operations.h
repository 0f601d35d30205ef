#pragma once

#include <chrono>
#include <stop_token>

#include "httpapi/cash_keys.h"
#include "httpapi/device_access.h"
#include "httpapi/print_jobs.h"

namespace tambo::httpapi {

struct OperationsCall {
    const ApiContext& api;
    const DeviceOperations& ops;
    CashKeys& cashKeys;
    std::stop_token stop;
};

// Endpoints that change the register's set-up: only with the administration token, never from
// a web page.
bool IsAdministrationPath(std::string_view lowerPath);
// Routes an operation path; false when the path is none of them.
bool HandleOperation(const OperationsCall& call, std::string_view lowerPath, const ApiRequest& request,
                     ApiResponse& response);

void HandleDeviceInfo(const OperationsCall& call, const ApiRequest& request, ApiResponse& response);
void HandleStandardReport(const OperationsCall& call, const ApiRequest& request, ApiResponse& response);
void HandlePeriodicReport(const OperationsCall& call, const ApiRequest& request, ApiResponse& response);
void HandleCash(const OperationsCall& call, const ApiRequest& request, ApiResponse& response);
void HandleVatRates(const OperationsCall& call, const ApiRequest& request, ApiResponse& response);
void HandleLogo(const OperationsCall& call, const ApiRequest& request, ApiResponse& response);
void HandlePortSearch(const OperationsCall& call, const ApiRequest& request, ApiResponse& response);

}  // namespace tambo::httpapi
