#include <objbase.h>
#include <shlwapi.h>
#include <wincodec.h>

#include "support/witness.h"

namespace orvanta::testing {

bool decode_jpeg(const std::uint8_t* data, std::size_t size, DecodedImage& out) {
  const bool initialized = SUCCEEDED(CoInitializeEx(nullptr, COINIT_MULTITHREADED));
  bool ok = false;
  IWICImagingFactory* factory = nullptr;
  IWICStream* stream = nullptr;
  IWICBitmapDecoder* decoder = nullptr;
  IWICBitmapFrameDecode* frame = nullptr;
  IWICFormatConverter* converter = nullptr;
  GUID container{};
  UINT width = 0, height = 0;
  if (SUCCEEDED(
          CoCreateInstance(CLSID_WICImagingFactory, nullptr, CLSCTX_INPROC_SERVER, IID_PPV_ARGS(&factory))) &&
      SUCCEEDED(factory->CreateStream(&stream)) &&
      SUCCEEDED(stream->InitializeFromMemory(const_cast<BYTE*>(data), static_cast<DWORD>(size))) &&
      SUCCEEDED(
          factory->CreateDecoderFromStream(stream, nullptr, WICDecodeMetadataCacheOnDemand, &decoder)) &&
      SUCCEEDED(decoder->GetContainerFormat(&container)) &&
      IsEqualGUID(container, GUID_ContainerFormatJpeg) && SUCCEEDED(decoder->GetFrame(0, &frame)) &&
      SUCCEEDED(frame->GetSize(&width, &height)) && SUCCEEDED(factory->CreateFormatConverter(&converter)) &&
      SUCCEEDED(converter->Initialize(frame, GUID_WICPixelFormat24bppRGB, WICBitmapDitherTypeNone, nullptr, 0,
                                      WICBitmapPaletteTypeCustom))) {
    out.width = static_cast<int>(width);
    out.height = static_cast<int>(height);
    out.rgb.resize(static_cast<std::size_t>(width) * height * 3);
    ok = SUCCEEDED(
        converter->CopyPixels(nullptr, width * 3, static_cast<UINT>(out.rgb.size()), out.rgb.data()));
  }
  for (IUnknown* object :
       {static_cast<IUnknown*>(converter), static_cast<IUnknown*>(frame), static_cast<IUnknown*>(decoder),
        static_cast<IUnknown*>(stream), static_cast<IUnknown*>(factory)}) {
    if (object) object->Release();
  }
  if (initialized) CoUninitialize();
  return ok;
}

}  // namespace orvanta::testing
