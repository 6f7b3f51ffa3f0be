#include "zarnlib_loader.h"

#include "sys/named_mutex.h"

namespace qvl::apitest {

std::wstring ProgramFolder() {
  wchar_t path[MAX_PATH] = {};
  ::GetModuleFileNameW(nullptr, path, MAX_PATH);
  std::wstring folder = path;
  // With no separator find_last_of gives npos, and npos + 1 wraps to 0, so the folder is empty;
  // "C:\t\api.exe" gives "C:\t\".
  return folder.substr(0, folder.find_last_of(L"\\/") + 1);
}

template <typename T>
void CZarnLib::resolve(T& slot, const char* name) {
  slot = reinterpret_cast<T>(::GetProcAddress(module_.get(), name));
  // Names are joined by single blanks; the first one gets none in front.
  if (slot == nullptr) missing_ += std::string(missing_.empty() ? "" : " ") + name;
}

CZarnLib::CZarnLib(const wchar_t* name) {
  {
    // The library reads DownloadThreads as it loads; other test programs change it only while
    // they hold this mutex (CDownloadThreadsSetting, which may be this thread's own).
    qvl::sync::CNamedMutex registry(kRegistryMutexName);
    auto guard = registry.Guard();
    module_.reset(::LoadLibraryW((ProgramFolder() + name).c_str()));
  }
  if (!module_) {
    missing_ = "the library itself";
    return;
  }
  resolve(exports_.start, "hrtmp_start");
  resolve(exports_.stop, "hrtmp_stop");
  resolve(exports_.startDownload, "hrtmp_startDownload");
  resolve(exports_.pauseDownload, "hrtmp_pauseDownload");
  resolve(exports_.resumeDownload, "hrtmp_resumeDownload");
  resolve(exports_.stopDownload, "hrtmp_stopDownload");
  resolve(exports_.stopDownloadAll, "hrtmp_stopDownloadAll");
  resolve(exports_.existsDownload, "hrtmp_existsDownload");
  resolve(exports_.downloadCount, "hrtmp_downloadCount");
  resolve(exports_.downloadIdAt, "hrtmp_downloadIdAt");
  resolve(exports_.getDownloadUrl, "hrtmp_getDownloadUrl");
  resolve(exports_.getDownloadTitle, "hrtmp_getDownloadTitle");
  resolve(exports_.getDownloadOutput, "hrtmp_getDownloadOutput");
  resolve(exports_.getDownloadDuration, "hrtmp_getDownloadDuration");
  resolve(exports_.isDownloadComplete, "hrtmp_isDownloadComplete");
  resolve(exports_.getDownloadState, "hrtmp_getDownloadState");
  resolve(exports_.getDownloadProgress, "hrtmp_getDownloadProgress");
  resolve(exports_.getDownloadElapsedTime, "hrtmp_getDownloadElapsedTime");
  resolve(exports_.getDownloadSpeed, "hrtmp_getDownloadSpeed");
  resolve(exports_.setDownloadCallback, "hrtmp_setDownloadCallback");
  resolve(exports_.setDownloadCallbackFunctions, "hrtmp_setDownloadCallbackFunctions");
  resolve(exports_.setSendRtmpPacketCallback, "hrtmp_setSendRtmpPacketCallback");
  resolve(exports_.setSendRtmpPacketCallbackFunctions, "hrtmp_setSendRtmpPacketCallbackFunctions");
  resolve(exports_.sendCmd2Item, "hrtmp_sendCmd2Item");
  resolve(exports_.sendCmd, "hrtmp_sendCmd");
  resolve(exports_.is3rdPluginInstalled, "hrtmp_is3rdPluginInstalled");
  resolve(exports_.getVersion, "hrtmp_getVersion");
  resolve(exports_.getErrorText, "hrtmp_getErrorText");
  resolve(exports_.getFailureText, "hrtmp_getFailureText");
}

CZarnLib::~CZarnLib() { unload(); }

void CZarnLib::unload() { module_.reset(); }

}  // namespace qvl::apitest
