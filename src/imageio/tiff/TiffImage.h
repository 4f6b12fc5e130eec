// The image-data side of a directory (strips or tiles); its forms live with the codecs.
#pragma once

class TiffImage {
public:
    virtual ~TiffImage() = default;
};
