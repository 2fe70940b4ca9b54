// The Windows adapter source: the IP-enabled instances of Win32_NetworkAdapterConfiguration, read
// from the local WMI service over COM.
#ifndef _WIN32_DCOM
#define _WIN32_DCOM
#endif
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>

#include <objbase.h>
#include <oleauto.h>
#include <wbemidl.h>

#include "scripts/interfaces/adapter_source.h"

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <new>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

namespace scripts {

namespace {

// How long one step of the result waits for the service; a service that stays silent longer
// fails the read instead of holding the monitor thread for ever.
constexpr long next_instance_timeout_ms = 10'000;

constexpr const wchar_t* adapter_query =
    L"SELECT Index, Description, IPAddress, IPSubnet, DefaultIPGateway, DHCPEnabled "
    L"FROM Win32_NetworkAdapterConfiguration WHERE IPEnabled = TRUE";

[[noreturn]] void fail(const char* what, HRESULT result) {
    char code[16];
    std::snprintf(code, sizeof code, "%08lX", static_cast<unsigned long>(result));
    throw std::runtime_error(std::string(what) + " (HRESULT 0x" + code + ")");
}

void check(HRESULT result, const char* what) {
    if (FAILED(result))
        fail(what, result);
}

// Owns one reference to a COM interface.
template <class T> class ComPtr {
  public:
    ComPtr() = default;
    ~ComPtr() { reset(); }
    ComPtr(const ComPtr&) = delete;
    ComPtr& operator=(const ComPtr&) = delete;

    T* get() const { return pointer_; }
    T* operator->() const { return pointer_; }
    // For calls that hand back a new reference.
    T** put() {
        reset();
        return &pointer_;
    }
    void** put_void() { return reinterpret_cast<void**>(put()); }
    void reset() {
        if (pointer_)
            pointer_->Release();
        pointer_ = nullptr;
    }

  private:
    T* pointer_ = nullptr;
};

class Bstr {
  public:
    explicit Bstr(const wchar_t* text) : text_(SysAllocString(text)) {
        if (!text_)
            throw std::bad_alloc();
    }
    ~Bstr() { SysFreeString(text_); }
    Bstr(const Bstr&) = delete;
    Bstr& operator=(const Bstr&) = delete;

    BSTR get() const { return text_; }

  private:
    BSTR text_;
};

class Variant {
  public:
    Variant() { VariantInit(&value_); }
    ~Variant() { VariantClear(&value_); }
    Variant(const Variant&) = delete;
    Variant& operator=(const Variant&) = delete;

    VARIANT* put() {
        VariantClear(&value_);
        return &value_;
    }
    const VARIANT& get() const { return value_; }

  private:
    VARIANT value_;
};

std::string to_utf8(BSTR text) {
    const UINT length = text ? SysStringLen(text) : 0;
    if (length == 0)
        return {};
    const int size =
        WideCharToMultiByte(CP_UTF8, 0, text, static_cast<int>(length), nullptr, 0, nullptr, nullptr);
    if (size <= 0)
        throw std::runtime_error("a WMI string is not valid text");
    std::string converted(static_cast<std::size_t>(size), '\0');
    WideCharToMultiByte(CP_UTF8, 0, text, static_cast<int>(length), converted.data(), size, nullptr, nullptr);
    return converted;
}

void read_property(IWbemClassObject* instance, const wchar_t* name, Variant& value) {
    check(instance->Get(name, 0, value.put(), nullptr, nullptr), "cannot read an adapter property");
}

// WMI hands a CIM uint32 over as a VT_I4 holding the same bits.
std::uint32_t as_uint32(const VARIANT& value) {
    switch (value.vt) {
    case VT_I4:
        return static_cast<std::uint32_t>(value.lVal);
    case VT_UI4:
        return value.ulVal;
    case VT_INT:
        return static_cast<std::uint32_t>(value.intVal);
    case VT_UINT:
        return value.uintVal;
    default:
        throw std::runtime_error("an adapter's Index is not a number");
    }
}

std::string as_string(const VARIANT& value) {
    if (value.vt == VT_NULL || value.vt == VT_EMPTY)
        return {};
    if (value.vt != VT_BSTR)
        throw std::runtime_error("an adapter property is not a string");
    return to_utf8(value.bstrVal);
}

bool as_bool(const VARIANT& value) {
    if (value.vt == VT_NULL || value.vt == VT_EMPTY)
        return false;
    if (value.vt != VT_BOOL)
        throw std::runtime_error("an adapter property is not a boolean");
    return value.boolVal != VARIANT_FALSE;
}

// Absent when the service reports no value (NULL), which is how an adapter without a default
// gateway shows; an empty array stays an empty list.
std::optional<std::vector<std::string>> as_string_array(const VARIANT& value) {
    if (value.vt == VT_NULL || value.vt == VT_EMPTY)
        return std::nullopt;
    if (value.vt != (VT_ARRAY | VT_BSTR) || !value.parray || SafeArrayGetDim(value.parray) != 1)
        throw std::runtime_error("an adapter property is not an array of strings");
    SAFEARRAY* array = value.parray;
    LONG lower = 0, upper = -1;
    check(SafeArrayGetLBound(array, 1, &lower), "cannot read an array's bounds");
    check(SafeArrayGetUBound(array, 1, &upper), "cannot read an array's bounds");
    BSTR* items = nullptr;
    check(SafeArrayAccessData(array, reinterpret_cast<void**>(&items)), "cannot read an array");
    std::vector<std::string> strings;
    try {
        for (LONG i = 0; i <= upper - lower; ++i)
            strings.push_back(to_utf8(items[i]));
    } catch (...) {
        SafeArrayUnaccessData(array);
        throw;
    }
    SafeArrayUnaccessData(array);
    return strings;
}

AdapterDescription describe(IWbemClassObject* instance) {
    AdapterDescription adapter;
    Variant value;
    read_property(instance, L"Index", value);
    adapter.index = as_uint32(value.get());
    read_property(instance, L"Description", value);
    adapter.description = as_string(value.get());
    // An IP-enabled adapter that reports no address list (or no mask list) is listed without
    // addresses rather than failing the whole read: one odd adapter must not hide the others.
    read_property(instance, L"IPAddress", value);
    adapter.ip_address = as_string_array(value.get()).value_or(std::vector<std::string>{});
    read_property(instance, L"IPSubnet", value);
    adapter.ip_subnet = as_string_array(value.get()).value_or(std::vector<std::string>{});
    read_property(instance, L"DefaultIPGateway", value);
    adapter.default_ip_gateway = as_string_array(value.get());
    read_property(instance, L"DHCPEnabled", value);
    adapter.dhcp_enabled = as_bool(value.get());
    return adapter;
}

class WmiAdapterSource final : public AdapterSource {
  public:
    // Prepares the monitor thread for COM once; never undone, since the thread lasts as long as
    // the process. The result is not consulted: a thread already set up for COM reports
    // S_FALSE or RPC_E_CHANGED_MODE and can use COM all the same, and a real failure shows as a
    // failed read.
    void prepare_thread() override { (void)CoInitialize(nullptr); }

    // Opens a new connection to the local service for every read, so a restarted service is
    // picked up by the next read.
    std::vector<AdapterDescription> read() override {
        ComPtr<IWbemLocator> locator;
        check(CoCreateInstance(CLSID_WbemLocator, nullptr, CLSCTX_INPROC_SERVER, IID_IWbemLocator,
                               locator.put_void()),
              "cannot create the WMI locator");
        ComPtr<IWbemServices> services;
        const Bstr name_space(L"ROOT\\CIMV2");
        check(locator->ConnectServer(name_space.get(), nullptr, nullptr, nullptr, 0, nullptr, nullptr,
                                     services.put()),
              "cannot connect to the local WMI service");
        check(CoSetProxyBlanket(services.get(), RPC_C_AUTHN_WINNT, RPC_C_AUTHZ_NONE, nullptr,
                                RPC_C_AUTHN_LEVEL_CALL, RPC_C_IMP_LEVEL_IMPERSONATE, nullptr, EOAC_NONE),
              "cannot set the security of the WMI connection");

        ComPtr<IEnumWbemClassObject> instances;
        const Bstr language(L"WQL");
        const Bstr query(adapter_query);
        check(services->ExecQuery(language.get(), query.get(),
                                  WBEM_FLAG_FORWARD_ONLY | WBEM_FLAG_RETURN_IMMEDIATELY, nullptr,
                                  instances.put()),
              "the WMI adapter query failed");

        std::vector<AdapterDescription> adapters;
        for (;;) {
            ComPtr<IWbemClassObject> instance;
            ULONG returned = 0;
            const HRESULT result = instances->Next(next_instance_timeout_ms, 1, instance.put(), &returned);
            check(result, "reading the WMI adapter query failed");
            if (returned == 0) {
                if (result == WBEM_S_TIMEDOUT)
                    fail("the WMI service did not answer in time", result);
                break; // WBEM_S_FALSE: no more instances
            }
            adapters.push_back(describe(instance.get()));
        }
        return adapters;
    }
};

} // namespace

std::unique_ptr<AdapterSource> make_platform_adapter_source() {
    return std::make_unique<WmiAdapterSource>();
}

} // namespace scripts
