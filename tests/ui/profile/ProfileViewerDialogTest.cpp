// The profile viewer dialog on hand-made profiles: captions and bar colours per colour model, the level
// rows and band warnings, the clipping and uniformity texts, the quality and the stored sample.
#include <gtest/gtest.h>

#include <QApplication>
#include <QGraphicsSimpleTextItem>
#include <QGraphicsView>
#include <QLabel>
#include <QTextEdit>

#include <algorithm>
#include <cmath>
#include <limits>
#include <memory>

#include "../editor/EditorTestContext.h"
#include "app/ZITask.h"
#include "image/Image.h"
#include "profile/NoiseProfile.h"
#include "ui/profile/HistogramWidget.h"
#include "ui/profile/ProfileViewerDialog.h"
#include "ui/viewers/ZoomView.h"

namespace {

// Band levels come out of the profile exactly when every channel has the same mean noise and the
// equalizer is neutral: level = mean × sqrt(3).
void setBandLevels(NoiseProfile& p, const float levels[5]) {
    // All six statistics entries and five bands get the same mean, e.g. 2.0 is stored as 2.0 /
    // 1.732 ≈ 1.1547, which the dialog turns back into 2.0.
    for (int k = 0; k < 6; ++k)
        for (int L = 0; L < 5; ++L) p.statistics[k].noiseMean[L] = levels[L] / std::sqrt(3.0f);
}

class ProfileViewerDialogTest : public testing::Test {
protected:
    // The dialog for a profile set on the task.
    std::unique_ptr<ProfileViewerDialog> open(const NoiseProfile& p) {
        // Replaces the shared task's profile; each call builds a new dialog on it.
        task.setProfile(p, QStringLiteral("test.dnp"));
        return std::make_unique<ProfileViewerDialog>(nullptr, &task);
    }
    // The first simple text item in the scene's item order, or an empty string when there is none;
    // the scene is reached through the QGraphicsView base.
    static QString firstSceneText(ZoomView* view) {
        for (QGraphicsItem* item : view->QGraphicsView::scene()->items())
            if (auto* text = dynamic_cast<QGraphicsSimpleTextItem*>(item)) return text->text();
        return QString();
    }

    // Declared before the task, so the context is built first and destroyed last.
    EditorTestContext context;
    ZITask task;
};

TEST_F(ProfileViewerDialogTest, ChannelRowsFollowTheColourModelWhileUniformityCaptionsStay) {
    // Models 1 and 2 share the same captions and colours; 7 is past the table.
    const struct {
        int model;
        const char* captions[3];
        QColor colors[3];
    } cases[] = {
        {0, {"Red", "Green", "Blue"}, {QColor(255, 0, 0), QColor(0, 255, 0), QColor(0, 0, 255)}},
        {1, {"Luminance", "Cr", "Cb"}, {QColor(255, 255, 255), QColor(255, 128, 128), QColor(128, 128, 255)}},
        {2, {"Luminance", "Cr", "Cb"}, {QColor(255, 255, 255), QColor(255, 128, 128), QColor(128, 128, 255)}},
        // A damaged model number reads as RGB rather than indexing past the table.
        {7, {"Red", "Green", "Blue"}, {QColor(255, 0, 0), QColor(0, 255, 0), QColor(0, 0, 255)}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.model);
        NoiseProfile p;
        p.colorModel = c.model;
        auto dialog = open(p);
        QLabel* captions[3] = {dialog->xLevelLabel, dialog->yLevelLabel, dialog->zLevelLabel};
        HistogramWidget* bars[3] = {dialog->xLevelHist, dialog->yLevelHist, dialog->zLevelHist};
        for (int i = 0; i < 3; ++i) {
            EXPECT_EQ(captions[i]->text(), QLatin1String(c.captions[i]));
            EXPECT_EQ(bars[i]->fillColor(), c.colors[i]);
        }
        // The uniformity captions stay the same whatever the model.
        EXPECT_EQ(dialog->uniformityYCaptionLabel->text(), QStringLiteral("Luminance"));
        EXPECT_EQ(dialog->uniformityCrCaptionLabel->text(), QStringLiteral("Cr"));
        EXPECT_EQ(dialog->uniformityCbCaptionLabel->text(), QStringLiteral("Cb"));
        EXPECT_EQ(dialog->sampleLevelHist->fillColor(), QColor(0, 128, 128));
        EXPECT_EQ(dialog->windowTitle(), QStringLiteral("Profile Viewer"));
    }
}

TEST_F(ProfileViewerDialogTest, LevelRowsShareTheLargestLevelAndSuspiciousBandsAreMarked) {
    NoiseProfile p;
    p.ready = 1;
    const float levels[5] = {2.0f, 1.5f, 1.9f, 1.0f, 0.9f};
    setBandLevels(p, levels);
    float average = 0, sample = 0, bands[5], ch[3];
    // Fills the average, the sample, the five band values and the three channel levels from the
    // same profile the dialog is shown with.
    p.qualityDetails(&average, &sample, bands, &ch[0], &ch[1], &ch[2]);
    auto dialog = open(p);

    HistogramWidget* bars[5] = {dialog->hfHist, dialog->mfHist, dialog->lfHist, dialog->vlfHist,
                                dialog->ulfHist};
    QLabel* values[5] = {dialog->hfValueLabel, dialog->mfValueLabel, dialog->lfValueLabel,
                         dialog->vlfValueLabel, dialog->ulfValueLabel};
    const char* texts[5] = {"2.00", "1.50", "1.90", "1.00", "0.90"};
    // The main sample sums all three channels, so it is the largest level and every bar's maximum.
    const double maximum = sample;
    ASSERT_GT(maximum, 2.0);
    for (int i = 0; i < 5; ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(values[i]->text(), QLatin1String(texts[i]));
        EXPECT_NEAR(bars[i]->value(), levels[i], 1e-4);
        EXPECT_DOUBLE_EQ(bars[i]->maximum(), maximum);
    }
    // Only the lf and ulf bands carry a warning link, and the marked lf bar is filled differently
    // from the unmarked vlf bar.
    EXPECT_TRUE(dialog->hfHist->linkText().isEmpty());
    EXPECT_TRUE(dialog->lfHist->linkText().contains(QStringLiteral("abnormally high")));
    EXPECT_TRUE(dialog->vlfHist->linkText().isEmpty());
    EXPECT_TRUE(dialog->ulfHist->linkText().contains(QStringLiteral("somewhat higher")));
    EXPECT_NE(dialog->lfHist->fillColor(), dialog->vlfHist->fillColor());

    EXPECT_DOUBLE_EQ(dialog->sampleLevelHist->maximum(), maximum);
    EXPECT_DOUBLE_EQ(dialog->sampleLevelHist->value(), double(sample));
    EXPECT_EQ(dialog->sampleLevelValueLabel->text(), QString::number(sample, 'f', 2));
    EXPECT_EQ(dialog->allLevelValueLabel->text(), QString::number(average, 'f', 2));
    EXPECT_EQ(dialog->xLevelValueLabel->text(), QString::number(ch[0], 'f', 2));
    // Quality is shown rounded to a whole percent.
    EXPECT_EQ(dialog->profileQualityLabel->text(), QString::number(qRound(p.quality() * 100)) + "%");
    EXPECT_EQ(dialog->fineTuningLabel->text(),
              QString::number(qRound(equalizerQuality(p.equalizer) * 100)) + "%");
}

TEST_F(ProfileViewerDialogTest, ClippingTextNamesTheClippedChannels) {
    const struct {
        uint8_t r, g, b;
        const char* text;
        bool red;
    } cases[] = {
        {0, 0, 0, "not detected", false},
        {1, 0, 1, "in R, B channels!", true},
        {0, 1, 0, "in G channel!", true},
        {1, 1, 1, "in R, G, B channels!", true},
    };
    // Each case builds a new profile with only the clipping flags set.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        NoiseProfile p;
        p.clipping[0] = c.r;
        p.clipping[1] = c.g;
        p.clipping[2] = c.b;
        auto dialog = open(p);
        EXPECT_EQ(dialog->clippingLabel->text(), QLatin1String(c.text));
        const QColor color = dialog->clippingLabel->palette().color(QPalette::Active, QPalette::WindowText);
        // The text is red exactly when some channel is clipped.
        EXPECT_EQ(color == QColor(Qt::red), c.red);
    }
}

TEST_F(ProfileViewerDialogTest, UniformityOfDegenerateScoresShowsZeroInsteadOfOverflowing) {
    const struct {
        float score;
        int percent;
    } cases[] = {
        {1.0f, 100},
        {4.0f, 25},
        {0.8f, 125},
        {0.0f, 0},
        {-1.0f, 0},
        {std::numeric_limits<float>::quiet_NaN(), 0},
        {std::numeric_limits<float>::infinity(), 0},
        {1e-30f, std::numeric_limits<int>::max() / 2},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.score);
        EXPECT_EQ(ProfileViewerDialog::uniformityPercent(c.score), c.percent);
    }
    // An empty profile has no statistics to score; the labels still read as percentages.
    auto dialog = open(NoiseProfile());
    for (QLabel* label : {dialog->uniformityYLabel, dialog->uniformityCrLabel, dialog->uniformityCbLabel})
        EXPECT_TRUE(label->text().endsWith(QLatin1Char('%'))) << label->text().toStdString();

    // A damaged profile whose statistics are not numbers: the quality reads 0 %, not an overflow.
    NoiseProfile damaged;
    damaged.ready = 1;
    for (NoiseStatistics& s : damaged.statistics) {
        // Every float of each statistics block is set to NaN.
        float* values = reinterpret_cast<float*>(&s);
        std::fill(values, values + sizeof s / sizeof(float), std::numeric_limits<float>::quiet_NaN());
    }
    dialog = open(damaged);
    EXPECT_EQ(dialog->profileQualityLabel->text(), QStringLiteral("0%"));
}

TEST_F(ProfileViewerDialogTest, SampleIsShownWhenStoredElseTheMissingText) {
    NoiseProfile empty;
    // A profile with no stored sample gives no sample image and shows the placeholder text.
    auto dialog = open(empty);
    EXPECT_EQ(dialog->sampleImage(), nullptr);
    EXPECT_EQ(firstSceneText(dialog->noiseSampleView), QStringLiteral("Not saved in profile"));
    EXPECT_EQ(dialog->profileQualityLabel->text(), QStringLiteral("0%"));
    EXPECT_EQ(dialog->noiseSampleWrapperFrame->objectName(), QStringLiteral("ProfileSampleViewFrame"));
    EXPECT_TRUE(dialog->exifEdit->toPlainText().isEmpty());

    Image source;
    // A 40×30 sample with values from 100 to 108, varied per pixel and per plane.
    source.allocate(40, 30, kDepth8u, false, false, false);
    for (int k = 0; k < 3; ++k)
        for (int i = 0; i < 40 * 30; ++i)
            static_cast<uint8_t*>(source.planes[k])[i] = uint8_t(100 + (i * 7 + k) % 9);
    NoiseProfile withSample;
    NoiseProfile::storeNoiseSample(withSample, source);
    ASSERT_TRUE(withSample.hasNoiseSample);
    dialog = open(withSample);
    ASSERT_NE(dialog->sampleImage(), nullptr);
    // The stored sample is shown at the dialog's scaled size of the source's 40×30.
    EXPECT_EQ(dialog->sampleImage()->width, dialog->scaleX(40));
    EXPECT_EQ(dialog->sampleImage()->height, dialog->scaleY(30));
    // With a sample, no placeholder text is left in the scene.
    EXPECT_TRUE(firstSceneText(dialog->noiseSampleView).isEmpty());
}

} // namespace
