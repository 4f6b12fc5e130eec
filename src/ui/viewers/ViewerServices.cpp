/*
 * Points the shared task image makers at factories that build OutputImage and FreqImage objects,
 * in place of the plain output and frequency images.
 */
#include "ui/viewers/ViewerServices.h"

#include "app/TaskImages.h"
#include "ui/viewers/FreqImage.h"
#include "ui/viewers/OutputImage.h"

void installViewerImages() {
    TaskImageMakers& makers = taskImageMakers();
    makers.output = [](QObject* parent) -> TaskOutputImage* { return new OutputImage(parent); };
    makers.frequency = [](const Image* source) -> TaskFrequencyImage* { return new FreqImage(source); };
}
